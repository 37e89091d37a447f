#pragma once

#include "rt/detail/task_executor.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tavrin_host::rt {

// The plain executor of a runtime's io_context.
using IoExecutor = detail::IoExecutor;

// A strand of the runtime. Three words: an any_io_executor holds it (and each tracked copy a
// pending operation makes of it) inline, without a heap block per copy.
using Strand = detail::Strand;

namespace detail {

template <typename Executor>
using context_of_t = std::remove_cvref_t<decltype(boost::asio::query(std::declval<const Executor&>(),
                                                                     boost::asio::execution::context))>;

template <typename Executor>
void take_io_executor(const boost::asio::any_io_executor& ex, std::optional<IoExecutor>& io) {
  if (const Executor* target = ex.target<Executor>(); target && !io) {
    io.emplace(boost::asio::query(*target, boost::asio::execution::context).get_executor());
  }
}

using TrackedIoExecutor = std::decay_t<
    boost::asio::prefer_result<IoExecutor, boost::asio::execution::outstanding_work_t::tracked_t>::type>;

}  // namespace detail

// The plain executor of the io_context under `ex`: a runtime's executor, a strand of it
// (rt::Strand), a task's executor. An any_io_executor holding anything else is refused with
// std::invalid_argument: its context cannot be told to be an io_context.
template <typename Executor>
IoExecutor io_executor(const Executor& ex) {
  if constexpr (std::is_same_v<Executor, boost::asio::any_io_executor>) {
    std::optional<IoExecutor> io;
    (detail::take_io_executor<IoExecutor>(ex, io), detail::take_io_executor<detail::TrackedIoExecutor>(ex, io),
     detail::take_io_executor<Strand>(ex, io), detail::take_io_executor<detail::TaskExecutor>(ex, io),
     detail::take_io_executor<detail::TrackedTaskExecutor>(ex, io));
    if (io) return *io;
    throw std::invalid_argument("not an executor of an io_context");
  } else {
    static_assert(std::is_base_of_v<boost::asio::io_context, detail::context_of_t<Executor>>,
                  "the runtime kit runs on an io_context");
    return boost::asio::query(ex, boost::asio::execution::context).get_executor();
  }
}

// A new strand on the io_context under `ex`.
template <typename Executor>
Strand new_strand(const Executor& ex) {
  return boost::asio::make_strand(io_executor(ex));
}

}  // namespace tavrin_host::rt
