#pragma once

#include "rt/detail/random.hpp"
#include "rt/sleep.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin_host::rt {

namespace detail {

template <typename T>
using selected_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
boost::asio::awaitable<void> select_branch(boost::asio::awaitable<T> a, std::optional<selected_t<T>>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(a);
    out.emplace();
  } else {
    out.emplace(co_await std::move(a));
  }
}

}  // namespace detail

// Waits for whichever of the branches completes first and cancels the others (terminal
// cancellation; every wait of this kit honours it). Returns the winner's value in the variant
// at the winner's index (std::monostate for void). When several branches completed before the
// cancellation reached them, the winner is picked among them at random, so no branch is
// favoured; the values of the others are dropped. So pair a branch that takes something (a
// message, a connection) only with branches whose win ends the loop, or use the token-aware
// recv_or_cancel(CancelToken) of channel.hpp and broadcast.hpp, which never drop a message.
// When no branch completed normally, the first exception is rethrown (an abort of the calling
// task surfaces so). Run it on a strand: a task made by rt::spawn is on one.
template <typename... T>
boost::asio::awaitable<std::variant<detail::selected_t<T>...>> select(boost::asio::awaitable<T>... branches) {
  static_assert(sizeof...(T) >= 2);
  auto ex = co_await boost::asio::this_coro::executor;
  std::tuple<std::optional<detail::selected_t<T>>...> results;
  auto group = std::apply(
      [&](auto&... out) {
        return boost::asio::experimental::make_parallel_group(boost::asio::co_spawn(
            ex, detail::select_branch(std::move(branches), out), boost::asio::deferred)...);
      },
      results);
  auto done = co_await std::move(group).async_wait(boost::asio::experimental::wait_for_one(),
                                                   boost::asio::use_awaitable);
  const auto& order = std::get<0>(done);

  std::vector<std::size_t> candidates;
  std::apply([&](const auto&... r) {
    std::size_t i = 0;
    ((r ? candidates.push_back(i++) : void(i++)), ...);
  }, results);
  if (candidates.empty()) {
    std::array<std::exception_ptr, sizeof...(T)> errors;
    std::apply([&](const auto&, const auto&... e) { errors = {e...}; }, done);
    std::rethrow_exception(errors[order[0]]);
  }
  std::size_t winner = candidates[detail::pick(candidates.size())];

  std::optional<std::variant<detail::selected_t<T>...>> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == winner ? (void)out.emplace(std::in_place_index<I>, std::move(*std::get<I>(results))) : void()), ...);
  }(std::index_sequence_for<T...>{});
  co_return std::move(*out);
}

// Runs `op` with a time limit: its value, or nullopt when `limit` passed first (`op` is then
// cancelled at its current wait). To let an operation run on past the limit, spawn it and time
// out its join instead.
template <typename T>
boost::asio::awaitable<std::optional<detail::selected_t<T>>> timeout(std::chrono::steady_clock::duration limit,
                                                                     boost::asio::awaitable<T> op) {
  auto r = co_await select(std::move(op), sleep(limit));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

}  // namespace tavrin_host::rt
