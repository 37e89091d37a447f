#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "server/cli.hpp"
#include "server/cli_error.hpp"
#include "server/serve_timers.hpp"

namespace tavrin_host::server {

// The whole life of the headless server after its command line: checks, opens the office (waiting
// for it with --wait), starts the host with strict ports, announces readiness, serves until a stop
// signal or a replaced program file, takes scheduled backups, and stops within 8 s. Yields the
// restart flag (true: the program file changed) or the error to end with.
boost::asio::awaitable<std::expected<bool, CliError>> serve_office(ServeArgs args, ServeTimers timers);

// Logging, the runtime and the timers around serve_office.
std::expected<bool, CliError> run_server_cli(ServeArgs args);

}  // namespace tavrin_host::server
