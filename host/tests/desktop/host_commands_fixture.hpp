#pragma once

// The desktop's host commands against a real host: the office of HostRun in the application's
// slot, the commands in a table, each call bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "desktop/host_commands.hpp"
#include "support/host_run.hpp"
#include "support/log_capture.hpp"

namespace tavrin_host::desktop::testing {

class HostCommandsTest : public ::testing::Test {
 protected:
  HostCommandsTest() { add_host_commands(table, state); }
  ~HostCommandsTest() override {
    (void)run.stop();
    state.office.reset();
  }

  // Starts the host and puts its office into the application's slot, as an open would.
  host::HttpState start() {
    const host::HttpState running = run.start();
    state.office = std::move(*run.office);
    run.office.reset();
    return running;
  }

  // Dispatches one command and waits for its answer.
  Answer call(const std::string& name, Json args = Json::object(),
              std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    if (!table.dispatch(run.runtime.executor(), name, std::move(args), [answered](Answer a) { answered->set_value(std::move(a)); })) {
      throw std::runtime_error("no command " + name);
    }
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no answer from " + name + " in time");
    return future.get();
  }

  static Answer failure(std::string_view text) { return std::unexpected(std::string(text)); }

  tavrin_test::LogCapture logs;
  tavrin_test::HostRun run;
  ServerState state{run.services};
  CommandTable table;
};

}  // namespace tavrin_host::desktop::testing
