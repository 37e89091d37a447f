/*
 * Announces services by multicast DNS over IPv4 and browses for those of other hosts, all on one
 * responder thread. Public calls become jobs posted to that thread's io_context, so Core needs no
 * lock, while mutex_ guards the stop flag and the granted names. A service is probed, granted a
 * name and then announced; a conflicting response or a network change sends it back to probing.
 * While a browse is active, responses also fill a cache, and its differences from what was last
 * reported become events on the BrowseEvents streams. Stop is the last job queued, and later posts
 * are refused.
 */
#include "mdns/daemon.hpp"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/log.hpp"

namespace tavrin_host::mdns {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using asio::ip::udp;

constexpr std::string_view kTarget = "tavrin_host::mdns";
constexpr Ipv4 kGroup{224, 0, 0, 251};
// Receive buffer size in bytes; recvmsg flags a longer datagram as truncated and drain drops it
// whole.
constexpr std::size_t kMaxPacket = 9000;
constexpr int kProbeCount = 3;
// The 16th rename is the first to wait kRenameBackoff, as on_conflict tests for more than this
// number.
constexpr int kRenamesBeforeBackoff = 15;
constexpr std::chrono::seconds kRenameBackoff{5};
constexpr std::chrono::seconds kCacheSweep{1};
// Caps one drain, so that heavy traffic cannot keep timers and posted jobs from running.
constexpr std::size_t kMaxPacketsPerWake = 64;

bool valid_label(std::string_view label) { return !label.empty() && label.size() <= kMaxLabelLength; }

// Counts the name as it is encoded: a length byte before each label and one zero byte at the end.
// For ab.local that is 1 + 3 + 6 = 10 bytes. The last label must be local, with at least one label
// before it.
bool valid_local_name(const Name& name) {
  std::size_t wire = 1;
  for (const auto& l : name) {
    if (!valid_label(l)) return false;
    wire += l.size() + 1;
  }
  return wire <= kMaxNameLength && name.size() >= 2 && labels_equal(name.back(), "local");
}

// Gives the key for browses_, so that types differing only in ASCII case share one browse. Bytes
// outside A to Z stay as they are, which leaves UTF-8 sequences whole.
std::string lowered_text(const Name& name) {
  std::string out = name_to_text(name);
  for (auto& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::vector<std::string> txt_strings(const std::map<std::string, std::string>& txt) {
  std::vector<std::string> out;
  for (const auto& [k, v] : txt) out.push_back(k + "=" + v);
  return out;
}

std::string full_name_text(const Name& full) { return name_to_text(full); }

}  // namespace

std::string ServiceInfo::full_name() const { return instance + "." + type; }

// Returns the first failed check as text, so add_service can use the result without testing it
// again. Type and host name are parsed and written back, so the stored text is in name_to_text's
// form rather than the caller's. Port and addresses are taken as given.
std::expected<ServiceInfo, std::string> make_service_info(std::string type, std::string instance,
                                                          std::string host_name, std::uint16_t port,
                                                          std::vector<Ipv4> addresses,
                                                          std::map<std::string, std::string> txt) {
  const Name type_name = name_from_text(type);
  // Exactly three labels are needed, such as _http, _tcp and local, and the first must have at
  // least one byte after its underscore.
  if (type_name.size() != 3 || !type_name[0].starts_with('_') || type_name[0].size() < 2 ||
      !(labels_equal(type_name[1], "_tcp") || labels_equal(type_name[1], "_udp")) ||
      !labels_equal(type_name[2], "local")) {
    return std::unexpected("service type " + type + " is not of the form _name._tcp.local.");
  }
  if (!valid_label(instance)) return std::unexpected(std::string("instance name must be 1 to 63 bytes"));
  if (!valid_local_name(name_from_text(host_name))) {
    return std::unexpected("host name " + host_name + " is not a valid .local name");
  }
  for (const auto& [key, value] : txt) {
    if (key.empty()) return std::unexpected(std::string("TXT key is empty"));
    for (char c : key) {
      // Bytes of 0x80 and up fail with either kind of char: they are negative when char is signed
      // and above 0x7E when it is not. An equals sign would end the key early, since txt_strings
      // joins key and value with one.
      if (c < 0x20 || c > 0x7E || c == '=') return std::unexpected("TXT key " + key + " is not printable ASCII without '='");
    }
    // A TXT string has a one-byte length, so key, equals sign and value share 255 bytes: a 5-byte
    // key leaves 249 for the value.
    if (key.size() + 1 + value.size() > 255) return std::unexpected("TXT entry " + key + " is longer than 255 bytes");
  }
  ServiceInfo info;
  info.type = name_to_text(type_name);
  info.instance = std::move(instance);
  info.host_name = name_to_text(name_from_text(host_name));
  info.port = port;
  info.addresses = std::move(addresses);
  info.txt = std::move(txt);
  return info;
}

// Waits for an event until the deadline. Events queued before close are still handed out, so
// nullopt means either that time ran out or that the stream is closed and drained.
std::optional<BrowseEvent> BrowseEvents::next(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  BrowseEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

// True does not mean that the queue is empty: events pushed before close may still be waiting in
// it.
bool BrowseEvents::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Events that come after close are dropped. The lock ends before the notify, so a woken reader
// need not wait for it.
void BrowseEvents::push(BrowseEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(event));
  }
  ready_.notify_all();
}

void BrowseEvents::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Lets a reader blocked in next return now instead of at its deadline.
  ready_.notify_all();
}

// Does the protocol work, confined to the responder thread once run starts; construction and open
// come before that. Its methods take no lock, so other threads must reach it by posting to io().
class Daemon::Core {
 public:
  using GrantedFn = std::function<void(const std::string&, std::optional<std::string>)>;

  Core(DaemonConfig config, GrantedFn on_granted)
      : config_(config), on_granted_(std::move(on_granted)), socket_(io_), poll_timer_(io_), sweep_timer_(io_),
        random_(std::random_device{}()) {}

  asio::io_context& io() { return io_; }

  // Prepares the one socket that serves all interfaces for both sending and receiving. The reuse
  // options must be set before bind, or a port held by another responder could not be shared.
  std::expected<void, std::string> open() {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (ec) return std::unexpected("cannot open a UDP socket: " + ec.message());
    socket_.set_option(udp::socket::reuse_address(true), ec);
    const int fd = socket_.native_handle();
    // The packet info and TTL options make the kernel attach the arrival interface and TTL that
    // drain reads. Outgoing packets carry TTL 255, a value that cannot survive a router. Multicast
    // loopback lets other programs on this host hear us, and also brings our own packets back to
    // this socket.
    const int one = 1;
    const int ttl = 255;
    // SO_REUSEPORT lets the port be shared with a system responder.
    if (ec || setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one) != 0) {
      return std::unexpected(std::string("cannot set the socket options: ") + std::strerror(errno));
    }
    socket_.bind(udp::endpoint(asio::ip::address_v4::any(), config_.port), ec);
    if (ec) return std::unexpected(fmt::format("cannot bind UDP port {}: {}", config_.port, ec.message()));
    // Sends share the thread with timers and receiving, so a full send buffer must fail at once
    // rather than block.
    socket_.non_blocking(true, ec);
    if (ec) return std::unexpected("cannot make the socket non-blocking: " + ec.message());
    return {};
  }

  // The first poll comes before io_.run, so that jobs already posted find interfaces_ and joined_
  // filled; its result is dropped because no service exists yet. The timers are armed again after
  // each turn, which keeps io_.run from returning until stop is called.
  void run() {
    poll_interfaces();
    wait_readable();
    arm_poll();
    arm_sweep();
    io_.run();
  }

  std::expected<void, std::string> add_service(ServiceInfo info) {
    const std::string requested = info.full_name();
    // Compares the names asked for, not the renamed ones, because requested is the key for removal
    // and for the granted names.
    for (const auto& s : services_) {
      if (s->requested == requested) return std::unexpected("a service named " + requested + " is already registered");
    }
    auto s = std::make_shared<Service>(io_);
    s->requested = requested;
    s->names.instance = info.instance;
    s->names.type = name_from_text(info.type);
    s->names.host = name_from_text(info.host_name);
    s->data.port = info.port;
    s->data.txt = txt_strings(info.txt);
    s->info = std::move(info);
    services_.push_back(s);
    // Success means only that probing is scheduled; the name is granted later, in probe_step.
    restart_probe(s, probe_jitter());
    return {};
  }

  UnregisterStatus remove_service(const std::string& requested) {
    auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s->requested == requested; });
    if (it == services_.end()) return UnregisterStatus::NotFound;
    // Goodbyes are built from the entry, so they go out before it is erased. Timer handlers hold
    // only a weak_ptr and do nothing once the service is gone.
    send_goodbyes(**it);
    services_.erase(it);
    return UnregisterStatus::Unregistered;
  }

  void add_browse(const std::string& type, const std::shared_ptr<BrowseEvents>& stream) {
    const Name type_name = name_from_text(type);
    const std::string key = lowered_text(type_name);
    stream->push({BrowseEvent::Kind::SearchStarted, name_to_text(type_name), {}});
    // A further stream for the same type joins the running browse and is sent the services already
    // reported, because evaluate pushes only changes and would not tell it of them.
    auto found = browses_.find(key);
    if (found != browses_.end()) {
      found->second->streams.push_back(stream);
      for (const auto& [name, service] : found->second->reported) {
        stream->push({BrowseEvent::Kind::ServiceResolved, name, service});
      }
      return;
    }
    auto b = std::make_shared<Browse>(io_);
    b->type = type_name;
    b->streams.push_back(stream);
    b->interval = config_.query_interval;
    browses_.emplace(key, b);
    query_step(b);
  }

  // Ends the search for all streams that share the type, not just for one of them; an unknown type
  // is ignored.
  void remove_browse(const std::string& type) {
    auto found = browses_.find(lowered_text(name_from_text(type)));
    if (found == browses_.end()) return;
    close_streams(*found->second);
    browses_.erase(found);
    // on_response fills the cache only while some browse exists, so entries kept past this point
    // would no longer be refreshed.
    if (browses_.empty()) cache_.clear();
  }

  // The order matters: goodbyes need the open socket, and streams get SearchStopped before
  // io_.stop makes run return. Jobs still queued at that point would not run, which is why Daemon
  // queues none after this one.
  void stop() {
    for (const auto& s : services_) send_goodbyes(*s);
    services_.clear();
    for (auto& [key, b] : browses_) close_streams(*b);
    browses_.clear();
    boost::system::error_code ec;
    socket_.close(ec);
    poll_timer_.cancel();
    sweep_timer_.cancel();
    io_.stop();
  }

 private:
  // Holds one registered service. names may change through renames while requested keeps the
  // caller's name. The single timer serves both probing and announcing, so starting one cancels a
  // pending step of the other.
  struct Service {
    explicit Service(asio::io_context& io) : timer(io) {}
    std::string requested;
    ServiceInfo info;
    ServiceNames names;
    ServiceData data;
    // Set from the end of probing until the next restart_probe; queries are answered and goodbyes
    // sent only while it is true.
    bool established = false;
    int probes_sent = 0;
    int announcements_left = 0;
    // Counts renames since registration; being granted a name does not reset it.
    int renames = 0;
    asio::steady_timer timer;
    std::map<unsigned, std::vector<Ipv4>> published;  // what each interface was last told
    std::vector<Record> retired;  // records we published before an address change
  };

  struct Browse {
    explicit Browse(asio::io_context& io) : timer(io) {}
    Name type;
    std::vector<std::shared_ptr<BrowseEvents>> streams;
    // The last state pushed for each instance, keyed by full name, against which evaluate
    // compares.
    std::map<std::string, ResolvedService> reported;
    // Follow-up queries already sent by evaluate, as a full instance name or as "A " and a host
    // name. It keeps each new response from triggering the same query again.
    std::set<std::string> asked;
    std::chrono::milliseconds interval{};
    asio::steady_timer timer;
  };

  struct CacheEntry {
    Record record;
    // Arrival time of the latest copy, which decides whether a cache-flush record may push this
    // one out.
    Clock::time_point received;
    Clock::time_point expires;
  };

  // ---- interfaces ----

  // Joins the group on new interfaces; returns those that joined or whose link came up since the
  // last poll, where a responder must probe again (RFC 6762 section 8.3).
  std::set<unsigned> poll_interfaces() {
    interfaces_ = ipv4_interface_addresses();
    std::set<unsigned> present;
    std::set<unsigned> came_up;
    std::map<unsigned, bool> running;
    for (const auto& e : interfaces_) {
      if (!is_lan_address(e) || (e.flags & IFF_MULTICAST) == 0 || e.index == 0) continue;
      present.insert(e.index);
      running[e.index] = (e.flags & IFF_RUNNING) != 0;
      // A link counts as having come up here only if the last poll saw it down; an interface seen
      // for the first time is covered by the join below.
      if (auto was = running_.find(e.index); was != running_.end() && !was->second && running[e.index]) {
        came_up.insert(e.index);
      }
      if (joined_.count(e.index) != 0) continue;
      ip_mreqn request{};
      std::memcpy(&request.imr_multiaddr, kGroup.data(), 4);
      std::memcpy(&request.imr_address, e.address.data(), 4);
      request.imr_ifindex = static_cast<int>(e.index);
      // EADDRINUSE means that the socket is already a member on this interface, which serves as
      // well as a new join.
      if (setsockopt(socket_.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ||
          errno == EADDRINUSE) {
        joined_.insert(e.index);
        came_up.insert(e.index);
        log::debug(kTarget, "mDNS: listening on {} ({})", e.interface, to_text(e.address));
      }
    }
    for (auto it = joined_.begin(); it != joined_.end();) {
      // Forgetting a vanished interface lets it be joined again when it returns.
      it = present.count(*it) != 0 ? std::next(it) : joined_.erase(it);
    }
    running_ = std::move(running);
    return came_up;
  }

  // With follow_addresses off, the fixed list applies to each interface. Otherwise the result is
  // the interface's current LAN addresses, filtered and without duplicates; if it is empty,
  // publish_interfaces leaves the interface out.
  std::vector<Ipv4> addresses_on(const Service& s, unsigned index) const {
    if (!s.info.follow_addresses) return s.info.addresses;
    std::vector<Ipv4> out;
    for (const auto& e : interfaces_) {
      if (e.index != index || !is_lan_address(e)) continue;
      if (s.info.interface_filter && !s.info.interface_filter(e)) continue;
      if (std::find(out.begin(), out.end(), e.address) == out.end()) out.push_back(e.address);
    }
    return out;
  }

  // Picks among the joined interfaces. With follow_addresses it takes those with at least one
  // accepted address, with only a filter those where it accepts some entry, and with neither all
  // of them.
  std::vector<unsigned> publish_interfaces(const Service& s) const {
    std::vector<unsigned> out;
    for (unsigned index : joined_) {
      bool accepted = !s.info.interface_filter && !s.info.follow_addresses;
      if (s.info.follow_addresses) {
        accepted = !addresses_on(s, index).empty();
      } else if (s.info.interface_filter) {
        for (const auto& e : interfaces_) accepted = accepted || (e.index == index && s.info.interface_filter(e));
      }
      if (accepted) out.push_back(index);
    }
    return out;
  }

  std::vector<Record> records_on(const Service& s, unsigned index) const {
    return service_records(s.names, s.data, addresses_on(s, index));
  }

  // Gathers our records over all published interfaces, to tell our own data from another host's.
  // Conflict checks do not look at the arrival interface, and a host with two links on one network
  // hears itself on both, so the addresses of one interface would not be enough.
  std::vector<Record> all_records(const Service& s) const {
    std::vector<Ipv4> all;
    for (unsigned index : publish_interfaces(s)) {
      for (const auto& a : addresses_on(s, index)) {
        if (std::find(all.begin(), all.end(), a) == all.end()) all.push_back(a);
      }
    }
    if (!s.info.follow_addresses) all = s.info.addresses;
    auto records = service_records(s.names, s.data, all);
    // Addresses withdrawn at the last poll still count as ours, so a late copy of them is compared
    // with our own data.
    records.insert(records.end(), s.retired.begin(), s.retired.end());
    return records;
  }

  const InterfaceAddress* interface_entry(unsigned index) const {
    for (const auto& e : interfaces_) {
      if (e.index == index && is_lan_address(e)) return &e;
    }
    return nullptr;
  }

  // ---- sending ----

  void send_multicast(unsigned index, const Message& message) {
    auto bytes = encode(message);
    if (!bytes) {
      log::debug(kTarget, "mDNS: cannot encode a message: {}", bytes.error().text);
      return;
    }
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(index);
    const int fd = socket_.native_handle();
    // The socket is shared, so the outgoing interface is chosen before each send. If that fails
    // the message is dropped, as it would leave through whichever interface was chosen before.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    std::memcpy(&to.sin_addr, kGroup.data(), 4);
    if (sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      log::debug(kTarget, "mDNS: send on interface {} failed: {}", index, std::strerror(errno));
    }
  }

  void send_unicast(const sockaddr_in& to, const Message& message) {
    auto bytes = encode(message);
    if (!bytes) return;
    if (sendto(socket_.native_handle(), bytes->data(), bytes->size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0) {
      log::debug(kTarget, "mDNS: unicast reply failed: {}", std::strerror(errno));
    }
  }

  // Withdraws what was last announced, not what would be announced now: the addresses come from
  // published, interface by interface. Interfaces that no longer have a LAN address are passed
  // over.
  void send_goodbyes(const Service& s) {
    if (!s.established) return;
    for (const auto& [index, addresses] : s.published) {
      if (interface_entry(index) == nullptr) continue;
      send_multicast(index, announcement(goodbye_records(service_records(s.names, s.data, addresses))));
    }
  }

  // ---- probing and announcing ----

  template <typename Fn>
  void schedule(asio::steady_timer& timer, std::chrono::milliseconds delay, std::weak_ptr<Service> weak, Fn fn) {
    // A new expiry cancels the wait pending on this timer, whose handler then gets an error and
    // returns, so steps do not pile up. The weak_ptr keeps a waiting timer from prolonging the
    // life of a removed service.
    timer.expires_after(delay);
    timer.async_wait([this, weak, fn](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto s = weak.lock()) (this->*fn)(s);
    });
  }

  // Probes start after a random delay so hosts that start together do not collide (RFC 6762 8.1).
  std::chrono::milliseconds probe_jitter() {
    std::uniform_int_distribution<long> jitter(0, config_.probe_interval.count());
    return std::chrono::milliseconds(jitter(random_));
  }

  // Puts the service back to the start of probing and cancels announcements still due. The name
  // granted before stays visible to callers until a new one replaces it.
  void restart_probe(const std::shared_ptr<Service>& s, std::chrono::milliseconds delay) {
    s->established = false;
    s->probes_sent = 0;
    schedule(s->timer, delay, s, &Core::probe_step);
  }

  // Sends one round of probes per call and waits probe_interval even after the last, to leave time
  // for objections. With an interval of 250 ms, rounds go out at 0, 250 and 500 ms and the name is
  // ours at 750 ms. A conflict or a lost tiebreak starts the count again through restart_probe.
  void probe_step(const std::shared_ptr<Service>& s) {
    if (s->probes_sent < kProbeCount) {
      for (unsigned index : publish_interfaces(*s)) send_multicast(index, probe_query(s->names, records_on(*s, index)));
      ++s->probes_sent;
      schedule(s->timer, config_.probe_interval, s, &Core::probe_step);
      return;
    }
    s->established = true;
    s->announcements_left = config_.announce_count;
    const std::string granted = full_name_text(s->names.instance_name());
    log::debug(kTarget, "mDNS: {} is ours on this network", granted);
    // Stores the name through set_granted, which wakes wait_granted, before the first announcement
    // goes out.
    on_granted_(s->requested, granted);
    announce_step(s);
  }

  // Announces on each published interface and notes the addresses sent there, on which
  // follow_network and send_goodbyes rely. An announce_count of 2 gives two rounds; 0 still gives
  // one, since the count is tested after sending.
  void announce_step(const std::shared_ptr<Service>& s) {
    s->published.clear();
    for (unsigned index : publish_interfaces(*s)) {
      send_multicast(index, announcement(records_on(*s, index)));
      s->published[index] = addresses_on(*s, index);
    }
    if (--s->announcements_left > 0) schedule(s->timer, config_.announce_interval, s, &Core::announce_step);
  }

  void on_conflict(const std::shared_ptr<Service>& s, Conflict conflict) {
    if (s->established) {
      // Someone answers for our names: probe again, and rename only if that probe fails.
      log::debug(kTarget, "mDNS: conflicting answer for {}, probing again", full_name_text(s->names.instance_name()));
      restart_probe(s, std::chrono::milliseconds(0));
      return;
    }
    const std::string before = full_name_text(s->names.instance_name());
    const std::string host_before = name_to_text(s->names.host);
    // Only the names in conflict change, so a clash over the host name leaves the instance name
    // alone. This comes before restart_probe because the next probes are built from names.
    if (conflict.instance) s->names.instance = next_instance_label(s->names.instance);
    if (conflict.host && !s->names.host.empty()) s->names.host.front() = next_host_label(s->names.host.front());
    ++s->renames;
    log::info(kTarget, "mDNS: {} on {} is taken on this network, trying {} on {}", before, host_before,
              full_name_text(s->names.instance_name()), name_to_text(s->names.host));
    restart_probe(s, s->renames > kRenamesBeforeBackoff ? std::chrono::milliseconds(kRenameBackoff)
                                                        : config_.probe_interval);
  }

  // ---- receiving ----

  void wait_readable() {
    // A wait completes once, so it is armed again after each drain; packets left over from the
    // per-wake limit make the next one complete at once.
    socket_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& ec) {
      if (ec) return;
      drain();
      wait_readable();
    });
  }

  // Uses recvmsg because the arrival interface and TTL come only as control messages. It returns
  // when no packet is waiting or on any other receive error.
  void drain() {
    std::array<std::uint8_t, kMaxPacket> buffer;
    for (std::size_t n = 0; n < kMaxPacketsPerWake; ++n) {
      sockaddr_in from{};
      iovec iov{buffer.data(), buffer.size()};
      // Room for both control messages requested in open, aligned as cmsghdr requires.
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int))];
      msghdr header{};
      header.msg_name = &from;
      header.msg_namelen = sizeof from;
      header.msg_iov = &iov;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(socket_.native_handle(), &header, MSG_DONTWAIT);
      if (got < 0) return;
      if ((header.msg_flags & MSG_TRUNC) != 0) continue;
      unsigned index = 0;
      int ttl = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          index = static_cast<unsigned>(info.ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
          std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
      }
      Ipv4 source{};
      std::memcpy(source.data(), &from.sin_addr, 4);
      // Only packets from this link count (RFC 6762 section 11): a sender in one of the
      // interface's subnets, or one whose packet crossed no router.
      if (ttl != 255 && !on_link(index, source)) continue;
      handle_packet(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)), from, index);
    }
  }

  bool on_link(unsigned index, const Ipv4& source) const {
    return std::any_of(interfaces_.begin(), interfaces_.end(),
                       [&](const InterfaceAddress& e) { return e.index == index && same_subnet(e, source); });
  }

  // Ignores packets from interfaces that have no LAN address or are not joined. Responses count
  // only from port 5353; a query from any other port is a legacy one, whose answer goes by unicast
  // to the asker.
  void handle_packet(std::span<const std::uint8_t> bytes, const sockaddr_in& from, unsigned index) {
    if (interface_entry(index) == nullptr || joined_.count(index) == 0) return;
    auto message = decode(bytes);
    if (!message) {
      log::trace(kTarget, "mDNS: dropped a malformed packet: {}", message.error().text);
      return;
    }
    const bool from_mdns_port = ntohs(from.sin_port) == 5353;
    if (message->is_response()) {
      if (from_mdns_port) on_response(*message);
    } else {
      on_query(*message, from, index, !from_mdns_port);
    }
  }

  void on_response(const Message& response) {
    // Copy: a conflict may restart a probe, which never changes the list itself.
    const auto services = services_;
    for (const auto& s : services) {
      // Looped-back copies of our own packets arrive here too, so our records go along for
      // comparison.
      const Conflict conflict = find_conflict(response, s->names, all_records(*s));
      if (conflict.any()) on_conflict(s, conflict);
    }
    if (browses_.empty()) return;
    cache_records(response);
    evaluate_browses();
  }

  void on_query(const Message& query, const sockaddr_in& from, unsigned index, bool legacy) {
    const auto services = services_;
    for (const auto& s : services) {
      // While probing we own no name yet and give no answers, so the query matters only as a rival
      // probe. The loser waits probe_defer and starts over with the same name; a rename follows
      // only if a response then conflicts.
      if (!s->established) {
        if (lost_tiebreak(*s, query)) {
          log::debug(kTarget, "mDNS: simultaneous probe for {}, deferring", full_name_text(s->names.instance_name()));
          restart_probe(s, config_.probe_defer);
        }
        continue;
      }
      // Answers only where the service is published, with the addresses that belong to the arrival
      // interface.
      const auto on = publish_interfaces(*s);
      if (std::find(on.begin(), on.end(), index) == on.end()) continue;
      auto reply = answer_query(query, records_on(*s, index), legacy);
      if (!reply) continue;
      if (legacy) {
        Ipv4 source{};
        std::memcpy(source.data(), &from.sin_addr, 4);
        // Unicast answers go only to askers in this link's subnets, never across a router.
        if (on_link(index, source)) send_unicast(from, *reply);
      } else {
        send_multicast(index, *reply);
      }
    }
  }

  // Probes carry their proposed records in the authority section, so a query without one is no
  // rival. Instance and host name are compared separately, and losing either is a loss.
  bool lost_tiebreak(const Service& s, const Message& query) const {
    if (query.authorities.empty()) return false;
    const auto ours = all_records(s);
    for (const Name& name : {s.names.instance_name(), s.names.host}) {
      const bool asked = std::any_of(query.authorities.begin(), query.authorities.end(),
                                     [&](const Record& r) { return names_equal(r.name, name); });
      if (asked && probe_tiebreak(ours, query.authorities, name) < 0) return true;
    }
    return false;
  }

  // ---- browsing ----

  void query_step(const std::shared_ptr<Browse>& b) {
    send_browse_query(*b);
    b->timer.expires_after(b->interval);
    b->interval = std::min(b->interval * 2, config_.max_query_interval);
    std::weak_ptr<Browse> weak = b;
    b->timer.async_wait([this, weak](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto locked = weak.lock()) query_step(locked);
    });
  }

  void send_browse_query(const Browse& b) {
    Message query;
    query.questions.push_back({b.type, rrtype::kPtr, kClassIn});
    const auto now = Clock::now();
    for (const auto& e : cache_) {
      if (e.record.type != rrtype::kPtr || !names_equal(e.record.name, b.type)) continue;
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(e.expires - now).count();
      // Known answers with more than half their life left need no repeat (RFC 6762 section 7.1).
      if (left > static_cast<long>(e.record.ttl / 2)) {
        // The copy carries the lifetime left, not the original one. With a TTL of 4500, an entry
        // with 2300 s left is listed as known; one with 2250 s is not, so responders answer and
        // refresh it.
        Record known = e.record;
        known.ttl = static_cast<std::uint32_t>(left);
        query.answers.push_back(std::move(known));
      }
    }
    // Known PTR answers silence their additional records too, so ask for what is still missing.
    for (const auto& e : cache_) {
      const auto* ptr = std::get_if<PtrRecord>(&e.record.data);
      if (ptr == nullptr || !names_equal(e.record.name, b.type) || !is_child_of(ptr->target, b.type)) continue;
      // evaluate needs SRV, TXT and an address before it reports a service, so each missing piece
      // becomes an extra question. The address can be asked for only once a cached SRV gives the
      // host name.
      const Record* srv = cached(ptr->target, rrtype::kSrv);
      if (srv == nullptr) query.questions.push_back({ptr->target, rrtype::kSrv, kClassIn});
      if (cached(ptr->target, rrtype::kTxt) == nullptr) query.questions.push_back({ptr->target, rrtype::kTxt, kClassIn});
      if (const auto* srv_data = srv != nullptr ? std::get_if<SrvRecord>(&srv->data) : nullptr) {
        if (cached(srv_data->target, rrtype::kA) == nullptr && cached(srv_data->target, rrtype::kAaaa) == nullptr) {
          query.questions.push_back({srv_data->target, rrtype::kA, kClassIn});
        }
      }
    }
    for (unsigned index : joined_) send_multicast(index, query);
  }

  void send_resolve_query(const Name& name, std::initializer_list<std::uint16_t> types) {
    Message query;
    for (auto t : types) query.questions.push_back({name, t, kClassIn});
    for (unsigned index : joined_) send_multicast(index, query);
  }

  void cache_records(const Message& response) {
    const auto now = Clock::now();
    for (const auto* section : {&response.answers, &response.additionals}) {
      for (const auto& r : *section) {
        if (r.record_class() != kClassIn) continue;
        // A TTL of 0 is a goodbye: the entry goes at once, and if it was the PTR of a reported
        // instance, evaluate_browses then reports the removal.
        if (r.ttl == 0) {
          std::erase_if(cache_, [&](const CacheEntry& e) { return same_record(e.record, r); });
          continue;
        }
        // The one-second margin keeps records of the same set that have just arrived, so two A
        // records in one response do not drive each other out.
        if (r.cache_flush()) {
          // Older copies of a unique record set are replaced (RFC 6762 section 10.2).
          std::erase_if(cache_, [&](const CacheEntry& e) {
            return e.record.type == r.type && names_equal(e.record.name, r.name) && !same_record(e.record, r) &&
                   now - e.received > std::chrono::seconds(1);
          });
        }
        auto found = std::find_if(cache_.begin(), cache_.end(), [&](const CacheEntry& e) { return same_record(e.record, r); });
        const auto expires = now + std::chrono::seconds(r.ttl);
        if (found != cache_.end()) {
          found->record = r;
          found->received = now;
          found->expires = expires;
        } else {
          cache_.push_back({r, now, expires});
        }
      }
    }
    // Drops the entries inserted first; a refreshed entry keeps its old place. With a limit of
    // 1000 and 1003 entries, the first 3 go.
    if (cache_.size() > config_.cache_limit) {
      cache_.erase(cache_.begin(), cache_.begin() + static_cast<long>(cache_.size() - config_.cache_limit));
    }
  }

  // Returns the first match, or null. The pointer leads into cache_ and holds only until the cache
  // next changes.
  const Record* cached(const Name& name, std::uint16_t type) const {
    for (const auto& e : cache_) {
      if (e.record.type == type && names_equal(e.record.name, name)) return &e.record;
    }
    return nullptr;
  }

  void evaluate_browses() {
    for (auto& [key, b] : browses_) evaluate(*b);
  }

  // Works out from the cache which instances of the type exist and how they resolve, then pushes
  // only the differences from reported. It runs after responses and after cache entries expire.
  void evaluate(Browse& b) {
    std::set<std::string> present;
    std::vector<Name> targets;
    for (const auto& e : cache_) {
      const auto* ptr = std::get_if<PtrRecord>(&e.record.data);
      if (ptr == nullptr || !names_equal(e.record.name, b.type) || !is_child_of(ptr->target, b.type)) continue;
      targets.push_back(ptr->target);
    }
    for (const auto& instance : targets) {
      const std::string full = full_name_text(instance);
      // Noted before resolving: an instance counts as present while its PTR is cached, so one that
      // has merely lost its SRV or TXT is not reported as removed.
      present.insert(full);
      const Record* srv = cached(instance, rrtype::kSrv);
      const Record* txt = cached(instance, rrtype::kTxt);
      const auto* srv_data = srv != nullptr ? std::get_if<SrvRecord>(&srv->data) : nullptr;
      const auto* txt_data = txt != nullptr ? std::get_if<TxtRecord>(&txt->data) : nullptr;
      if (srv_data == nullptr || txt_data == nullptr) {
        // Sent once per discovery; if the answer gets lost, the periodic browse query repeats the
        // question.
        if (b.asked.insert(full).second) send_resolve_query(instance, {rrtype::kSrv, rrtype::kTxt});
        continue;
      }
      ResolvedService service;
      service.full_name = full;
      service.host_name = name_to_text(srv_data->target);
      service.port = srv_data->port;
      service.txt = txt_data->strings;
      for (const auto& e : cache_) {
        if (!names_equal(e.record.name, srv_data->target)) continue;
        if (const auto* a = std::get_if<ARecord>(&e.record.data); a != nullptr && e.record.type == rrtype::kA) {
          service.ipv4.push_back(a->address);
        }
        if (e.record.type == rrtype::kAaaa) ++service.ipv6_count;
      }
      if (service.ipv4.empty() && service.ipv6_count == 0) {
        if (b.asked.insert("A " + service.host_name).second) send_resolve_query(srv_data->target, {rrtype::kA});
        continue;
      }
      // Cache order depends on arrival, and without sorting the same addresses in another order
      // would look like a change.
      std::sort(service.ipv4.begin(), service.ipv4.end());
      auto& reported = b.reported[full];
      if (reported == service) continue;
      reported = service;
      for (const auto& stream : b.streams) stream->push({BrowseEvent::Kind::ServiceResolved, full, service});
    }
    for (auto it = b.reported.begin(); it != b.reported.end();) {
      if (present.count(it->first) != 0) {
        ++it;
        continue;
      }
      for (const auto& stream : b.streams) stream->push({BrowseEvent::Kind::ServiceRemoved, it->first, {}});
      // Lets the follow-up query be sent again if the instance comes back.
      b.asked.erase(it->first);
      it = b.reported.erase(it);
    }
  }

  void close_streams(Browse& b) {
    for (const auto& stream : b.streams) {
      // Must come before close, after which push drops events.
      stream->push({BrowseEvent::Kind::SearchStopped, name_to_text(b.type), {}});
      stream->close();
    }
    b.timer.cancel();
  }

  // ---- housekeeping ----

  void arm_poll() {
    poll_timer_.expires_after(config_.address_poll);
    poll_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      // This refreshes interfaces_, so each follow_network call below compares published addresses
      // with current ones.
      const auto came_up = poll_interfaces();
      const auto services = services_;
      for (const auto& s : services) follow_network(s, came_up);
      arm_poll();
    });
  }

  // After a change of addresses or links: goodbyes for addresses that went, then a new probe, so
  // a host that meets another with the same names on a network it just joined is renamed.
  void follow_network(const std::shared_ptr<Service>& s, const std::set<unsigned>& came_up) {
    s->retired.clear();
    if (!s->established) return;  // the probe in flight announces what it finds
    bool changed = false;
    const auto on = publish_interfaces(*s);
    for (unsigned index : on) {
      const auto now = addresses_on(*s, index);
      auto found = s->published.find(index);
      // New addresses, a new interface or a link that came back each call for a new probe, even if
      // the addresses are the same as before.
      if (found == s->published.end() || found->second != now || came_up.count(index) != 0) changed = true;
      if (found == s->published.end()) continue;
      std::vector<Ipv4> gone;
      for (const auto& a : found->second) {
        if (std::find(now.begin(), now.end(), a) == now.end()) gone.push_back(a);
      }
      if (gone.empty()) continue;
      Message bye;
      bye.flags = kFlagResponse | kFlagAuthoritative;
      // Only A records are withdrawn, because a goodbye for PTR, SRV or TXT would remove the whole
      // service from other hosts' caches. If addresses A and B become B and C, only A gets a
      // goodbye.
      for (const auto& r : service_records(s->names, s->data, gone)) {
        if (r.type == rrtype::kA) {
          bye.answers.push_back(r);
          s->retired.push_back(r);
        }
      }
      bye.answers = goodbye_records(bye.answers);
      send_multicast(index, bye);
    }
    // An interface that is no longer published gets no goodbye here, but its loss still leads to a
    // new probe, after which announce_step rebuilds published.
    for (const auto& [index, addresses] : s->published) {
      if (std::find(on.begin(), on.end(), index) == on.end()) changed = true;
    }
    if (!changed) return;
    log::debug(kTarget, "mDNS: the network changed, probing {} again", full_name_text(s->names.instance_name()));
    restart_probe(s, probe_jitter());
  }

  void arm_sweep() {
    sweep_timer_.expires_after(kCacheSweep);
    sweep_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      const auto now = Clock::now();
      const auto before = cache_.size();
      std::erase_if(cache_, [&](const CacheEntry& e) { return e.expires <= now; });
      // An expired PTR means that its instance is gone, and no packet arrives to say so; this call
      // is what reports it.
      if (cache_.size() != before) evaluate_browses();
      arm_sweep();
    });
  }

  DaemonConfig config_;
  GrantedFn on_granted_;
  asio::io_context io_;
  udp::socket socket_;
  asio::steady_timer poll_timer_;
  asio::steady_timer sweep_timer_;
  std::mt19937 random_;
  std::vector<InterfaceAddress> interfaces_;
  // Interfaces on which the multicast group is joined; browse queries go out on each of them.
  std::set<unsigned> joined_;
  std::map<unsigned, bool> running_;  // link state of each interface at the last poll
  // Shared pointers let loops walk a copy of the list while timers hold weak references to the
  // same services.
  std::vector<std::shared_ptr<Service>> services_;
  std::map<std::string, std::shared_ptr<Browse>> browses_;
  std::vector<CacheEntry> cache_;
};

// The socket is opened on the caller's thread before the responder starts, so a failure can be
// returned to the caller.
std::expected<std::shared_ptr<Daemon>, std::string> Daemon::create(DaemonConfig config) {
  std::shared_ptr<Daemon> daemon(new Daemon());
  // A shared_ptr in a callback that the Daemon itself owns would keep it alive for ever. The raw
  // pointer stays valid because the destructor joins the thread first.
  Daemon* raw = daemon.get();
  daemon->core_ = std::make_unique<Core>(
      config, [raw](const std::string& requested, std::optional<std::string> granted) { raw->set_granted(requested, std::move(granted)); });
  if (auto opened = daemon->core_->open(); !opened) return std::unexpected(opened.error());
  try {
    daemon->thread_ = std::thread([core = daemon->core_.get()] { core->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the responder thread: ") + e.what());
  }
  return daemon;
}

// Queues the stop job unless shutdown already has, then waits for the thread; jobs posted earlier
// still run first. It must not run on the responder thread, which cannot join itself.
Daemon::~Daemon() {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      asio::post(core_->io(), [core = core_.get()] { core->stop(); });
    }
  }
  if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> Daemon::post(std::function<void(Core&)> job) {
  // Holding the lock over both the test and the post puts each accepted job ahead of stop in the
  // queue. asio::post does not run the job inline, so a job that takes this lock itself cannot
  // deadlock here.
  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected(std::string("the responder has shut down"));
  asio::post(core_->io(), [core = core_.get(), job = std::move(job)] { job(*core); });
  return {};
}

void Daemon::set_granted(const std::string& requested, std::optional<std::string> granted) {
  {
    std::lock_guard lock(mutex_);
    if (granted) {
      granted_[requested] = std::move(*granted);
    } else {
      granted_.erase(requested);
    }
  }
  granted_changed_.notify_all();
}

// Blocks until the responder has accepted or refused the service, not until a name is granted;
// wait_granted is for that. A call from the responder thread, for instance inside an
// interface_filter, would wait for itself.
std::expected<void, std::string> Daemon::register_service(ServiceInfo info) {
  // std::function needs a copyable callable and a promise can only be moved, hence the shared_ptr.
  auto result = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = result->get_future();
  if (auto posted = post([result, info = std::move(info)](Core& core) mutable { result->set_value(core.add_service(std::move(info))); });
      !posted) {
    return posted;
  }
  try {
    // A promise destroyed without a value makes get throw, which is reported as a shutdown.
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the responder has shut down"));
  }
}

// Gives the name last granted, which differs from requested after a rename and may change again
// later.
std::optional<std::string> Daemon::granted_name(const std::string& requested) const {
  std::lock_guard lock(mutex_);
  auto found = granted_.find(requested);
  if (found == granted_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Daemon::wait_granted(const std::string& requested, Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // Wakes on a grant, a shutdown or the deadline, so the map is looked up again to see whether a
  // name is there.
  granted_changed_.wait_until(lock, deadline, [&] { return stopping_ || granted_.count(requested) != 0; });
  auto found = granted_.find(requested);
  if (found == granted_.end()) return std::nullopt;
  return found->second;
}

std::expected<std::future<UnregisterStatus>, std::string> Daemon::unregister(const std::string& requested) {
  auto result = std::make_shared<std::promise<UnregisterStatus>>();
  auto answer = result->get_future();
  auto posted = post([this, result, requested](Core& core) {
    const auto status = core.remove_service(requested);
    // Cleared before the future is set, so a caller that has the status no longer finds the old
    // name. This also happens for NotFound.
    set_granted(requested, std::nullopt);
    result->set_value(status);
  });
  if (!posted) return std::unexpected(posted.error());
  return answer;
}

// The future becomes ready once goodbyes are sent and streams are closed; the thread itself is
// joined in the destructor. A second call gets an error instead of a future.
std::expected<std::future<void>, std::string> Daemon::shutdown() {
  auto result = std::make_shared<std::promise<void>>();
  auto answer = result->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::unexpected(std::string("the responder is already shutting down"));
    stopping_ = true;
    asio::post(core_->io(), [core = core_.get(), result] {
      core->stop();
      result->set_value();
    });
  }
  // Lets wait_granted return early instead of waiting for its deadline.
  granted_changed_.notify_all();
  return answer;
}

// Returns before the search starts; SearchStarted is the first event on the stream.
std::expected<std::shared_ptr<BrowseEvents>, std::string> Daemon::browse(const std::string& type) {
  const Name name = name_from_text(type);
  if (name.size() != 3 || !labels_equal(name.back(), "local")) {
    return std::unexpected("service type " + type + " is not of the form _name._tcp.local.");
  }
  auto stream = std::make_shared<BrowseEvents>();
  auto posted = post([stream, type](Core& core) { core.add_browse(type, stream); });
  if (!posted) return std::unexpected(posted.error());
  return stream;
}

// Success means only that the job was queued; an unknown type is not reported.
std::expected<void, std::string> Daemon::stop_browse(const std::string& type) {
  return post([type](Core& core) { core.remove_browse(type); });
}

}  // namespace tavrin_host::mdns
