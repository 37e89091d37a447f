// ycrdt-tool: applies a stream of Yjs v1 updates and prints the document's state, state vector,
// a diff, or the JSON of named roots; and runs the B4 benchmark.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench.hpp"
#include "input.hpp"
#include "ycrdt/doc.hpp"

namespace {

using namespace ycrdt;
using namespace ycrdt::tool;

constexpr std::string_view kHelp = R"(Usage: ycrdt-tool [OPTIONS] COMMAND [ARGS] [FILE...]

Applies Yjs updates (v1 encoding) to an empty document, in the order they are read, and prints
what COMMAND asks for. Updates whose dependencies are missing wait in the document until the
updates they need arrive, as in any Yjs peer.

Commands:
  state          the full state of the document as one v1 update (hex on standard output, or
                 binary with --out), pending updates included
  sv             the state vector as JSON {"client": clock, ...} (with --hex: its v1 encoding)
  diff SV        the v1 update of everything a peer with state vector SV lacks; SV is the hex of
                 an encoded state vector ("00" for none), or @FILE for one in binary
  json           the JSON of roots named with --map, --array, --text and --xml (repeatable), as one
                 object keyed by root name; maps as objects, arrays as arrays, texts as strings,
                 XML fragments as their XML text
  info           updates read and refused, whether updates wait for missing ones, whether the
                 document is complete, and the root names
  bench TRACE    the B4 benchmark on an editing trace (JSON {startContent, endContent, txns:
                 [{patches: [[pos, deleted, inserted]]}]}, gzip allowed): replays it as local
                 edits of root text "text", one transaction and one emitted update per patch,
                 encodes the final state and parses it back; prints one JSON line of figures.
                 --runs N repeats encode and parse N times (median; default 5)

Input (FILE... read in order; none or "-" reads standard input; gzip data is inflated):
  --format=varbuf  (default) a stream of updates, each written as a lib0 varUint8Array: its byte
                   count as a varUint (7 bits per byte, low group first, high bit on all bytes
                   but the last), then the update's bytes; back to back until the end of input
  --format=hex     one update per line in hex digits (spaces allowed); blank lines and text
                   after '#' are ignored
  --format=raw     each FILE is one whole update, e.g. a saved document state

Options:
  --map NAME, --array NAME, --text NAME, --xml NAME
                   roots for json
  --out FILE       write the update of state or diff to FILE in binary
  --hex            sv: print the encoded state vector in hex
  --keep-going     skip an update the document refuses instead of stopping
  -h, --help       this text

Exit status: 0 done; 1 an unreadable input, a refused update or a failed benchmark; 2 usage.
)";

int usage(const std::string& message) {
  std::cerr << "ycrdt-tool: " << message << "\nTry 'ycrdt-tool --help'.\n";
  return 2;
}

struct RootArg {
  TypeKind kind;
  std::string name;
};

struct Args {
  std::string command;
  std::string command_arg;
  std::vector<std::string> files;
  Framing framing = Framing::varbuf;
  std::vector<RootArg> roots;
  std::string out;
  bool hex = false;
  bool keep_going = false;
  int runs = 5;
};

bool write_update(const std::vector<uint8_t>& update, const std::string& out) {
  if (out.empty()) {
    std::cout << to_hex(update) << '\n';
    return true;
  }
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(update.data()), static_cast<std::streamsize>(update.size()));
  f.close();
  if (!f) {
    std::cerr << "ycrdt-tool: cannot write " << out << '\n';
    return false;
  }
  return true;
}

int run(const Args& args) {
  Doc doc;
  size_t read = 0;
  size_t refused = 0;
  std::vector<std::string> files = args.files;
  if (files.empty()) files.push_back("-");
  for (const auto& path : files) {
    auto data = read_input(path);
    if (!data) {
      std::cerr << "ycrdt-tool: " << data.error() << '\n';
      return 1;
    }
    auto updates = split_updates(*data, args.framing);
    if (!updates) {
      std::cerr << "ycrdt-tool: " << path << ": " << updates.error() << '\n';
      return 1;
    }
    for (const auto& u : *updates) {
      ++read;
      if (auto r = doc.apply_update_v1(u); !r) {
        ++refused;
        std::cerr << "ycrdt-tool: " << path << ": update " << read << " refused: " << r.error().text() << '\n';
        if (!args.keep_going) return 1;
      }
    }
  }

  if (args.command == "state") return write_update(doc.encode_state_as_update_v1(), args.out) ? 0 : 1;

  if (args.command == "sv") {
    const StateVector sv = doc.state_vector();
    if (args.hex) {
      std::cout << to_hex(sv.encode()) << '\n';
      return 0;
    }
    Any::Object obj;
    for (const auto& [client, clock] : sv.entries()) obj.emplace_back(std::to_string(client), Any(int64_t(clock)));
    std::cout << Any(std::move(obj)).to_json() << '\n';
    return 0;
  }

  if (args.command == "diff") {
    std::vector<uint8_t> sv_bytes;
    if (args.command_arg.starts_with("@")) {
      auto f = read_input(args.command_arg.substr(1));
      if (!f) {
        std::cerr << "ycrdt-tool: " << f.error() << '\n';
        return 1;
      }
      sv_bytes = std::move(*f);
    } else {
      auto h = parse_hex(args.command_arg);
      if (!h) return usage("diff: " + h.error());
      sv_bytes = std::move(*h);
    }
    auto diff = doc.encode_state_as_update_v1(std::span<const uint8_t>(sv_bytes));
    if (!diff) {
      std::cerr << "ycrdt-tool: diff: not a state vector: " << diff.error().text() << '\n';
      return 1;
    }
    return write_update(*diff, args.out) ? 0 : 1;
  }

  if (args.command == "json") {
    Any::Object obj;
    for (const auto& root : args.roots) {
      SharedRef ref;
      switch (root.kind) {
        case TypeKind::Map: ref = doc.get_map(root.name); break;
        case TypeKind::Array: ref = doc.get_array(root.name); break;
        case TypeKind::Text: ref = doc.get_text(root.name); break;
        default: ref = doc.get_xml_fragment(root.name); break;
      }
      obj.emplace_back(root.name, ref.to_json());
    }
    std::cout << Any(std::move(obj)).to_json() << '\n';
    return 0;
  }

  // info
  Any::Array names;
  for (auto& n : doc.root_names()) names.emplace_back(std::move(n));
  Any::Object obj;
  obj.emplace_back("updates", Any(int64_t(read)));
  obj.emplace_back("refused", Any(int64_t(refused)));
  obj.emplace_back("pending", Any(doc.has_pending()));
  obj.emplace_back("complete", Any(doc.is_complete()));
  obj.emplace_back("roots", Any(std::move(names)));
  std::cout << Any(std::move(obj)).to_json() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::vector<std::string_view> argv_list(argv + 1, argv + argc);
  for (size_t i = 0; i < argv_list.size(); ++i) {
    const std::string_view a = argv_list[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argv_list.size()) return std::nullopt;
      return std::string(argv_list[++i]);
    };
    if (a == "-h" || a == "--help") {
      std::cout << kHelp;
      return 0;
    }
    if (a.starts_with("--format=")) {
      const auto f = a.substr(9);
      if (f == "varbuf") args.framing = Framing::varbuf;
      else if (f == "hex") args.framing = Framing::hex;
      else if (f == "raw") args.framing = Framing::raw;
      else return usage("unknown format '" + std::string(f) + "'");
    } else if (a == "--map" || a == "--array" || a == "--text" || a == "--xml") {
      auto v = value();
      if (!v) return usage(std::string(a) + " needs a root name");
      const TypeKind kind = a == "--map" ? TypeKind::Map
                            : a == "--array" ? TypeKind::Array
                            : a == "--text" ? TypeKind::Text
                                            : TypeKind::XmlFragment;
      args.roots.push_back({kind, *v});
    } else if (a == "--out") {
      auto v = value();
      if (!v) return usage("--out needs a file");
      args.out = *v;
    } else if (a == "--runs") {
      auto v = value();
      if (!v) return usage("--runs needs a number");
      args.runs = std::atoi(v->c_str());
      if (args.runs < 1) return usage("--runs needs a number above 0");
    } else if (a == "--hex") {
      args.hex = true;
    } else if (a == "--keep-going") {
      args.keep_going = true;
    } else if (a.starts_with("--")) {
      return usage("unknown option '" + std::string(a) + "'");
    } else if (args.command.empty()) {
      args.command = std::string(a);
      if (args.command == "diff" || args.command == "bench") {
        if (i + 1 >= argv_list.size()) return usage(args.command + " needs an argument");
        args.command_arg = std::string(argv_list[++i]);
      }
    } else {
      args.files.emplace_back(a);
    }
  }
  if (args.command.empty()) return usage("no command");
  if (args.command == "bench") return ycrdt::tool::run_bench(args.command_arg, args.runs);
  if (args.command != "state" && args.command != "sv" && args.command != "diff" && args.command != "json" &&
      args.command != "info")
    return usage("unknown command '" + args.command + "'");
  if (args.command == "json" && args.roots.empty()) return usage("json needs --map, --array, --text or --xml");
  return run(args);
}
