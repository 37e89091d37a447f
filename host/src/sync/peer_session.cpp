#include "sync/peer_session.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <span>

#include "rt/select.hpp"
#include "rt/strand.hpp"
#include "rt/sleep.hpp"
#include "sync/ws_frames.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

#include <ycrdt/sync.hpp>

namespace tavrin_host::websocket {
namespace {

namespace net = boost::asio;
using boost::system::error_code;

constexpr std::string_view kTarget = "tavrin_host::websocket";
constexpr std::string_view kSyncTarget = "tavrin_host::y_sync";

EncodedMessage copy_message(std::span<const std::uint8_t> bytes) {
  return make_message(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Opcode opcode_of(Outgoing::Kind kind) {
  switch (kind) {
    case Outgoing::Kind::binary: return Opcode::binary;
    case Outgoing::Kind::ping: return Opcode::ping;
    case Outgoing::Kind::pong: return Opcode::pong;
    case Outgoing::Kind::close: return Opcode::close;
  }
  return Opcode::binary;
}

}  // namespace

void ws_drop(const std::shared_ptr<WsStream>& ws) {
  net::dispatch(ws->get_executor(), [ws] {
    error_code ignored;
    ws->next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    ws->next_layer().close(ignored);
  });
}

PeerLink::PeerLink(LinkSocket socket, std::shared_ptr<Room> room, std::vector<EncodedMessage> opening, PeerTimings config, std::shared_ptr<KeepaliveSweep> keepalive,
                   Ended ended)
    : socket_(std::move(socket)),
      room_(std::move(room)),
      silence_limit_ms_(config.silence_limit_ms),
      ended_(std::move(ended)),
      broadcast_(room_->broadcast->sender.subscribe()),
      keepalive_(std::move(keepalive)),
      last_heard_(now_millis()) {
  for (EncodedMessage& message : opening) {
    if (messages_.size() < kQueueCapacity) messages_.push_back(std::move(message));
  }
}

PeerLink::~PeerLink() { keepalive_->leave(*this); }

void PeerLink::start() {
  if (!keepalive_->join(*this)) {
    reader_done(PeerResult{});
    session_cancelled();
    return;
  }
  pump();
  read();
}

std::size_t PeerLink::queued_bytes() const {
  std::size_t bytes = 0;
  for (const EncodedMessage& message : messages_) bytes += message ? message->size() : 0;
  for (const Outgoing& out : outgoing_) bytes += out.bytes ? out.bytes->size() : 0;
  if (batch_) {
    for (const Outgoing& out : batch_->in_flight()) bytes += out.bytes ? out.bytes->size() : 0;
  }
  return bytes;
}

bool PeerLink::reply_fits(std::size_t size) const {
  if (messages_.size() >= kQueueCapacity) return false;
  const std::size_t held = queued_bytes();
  return held == 0 || held + size <= kReplyByteBudget;
}

void PeerLink::send_control(Outgoing::Kind kind, std::span<const std::uint8_t> payload) {
  if (!sink_open_ || closing_) return;
  if (kind == Outgoing::Kind::pong) {
    // A peer that pings without reading gets one pong, for its latest ping, not a growing queue.
    auto queued = std::find_if(outgoing_.begin(), outgoing_.end(),
                               [](const Outgoing& o) { return o.kind == Outgoing::Kind::pong; });
    if (queued != outgoing_.end()) {
      queued->bytes = copy_message(payload);
      return;
    }
  }
  outgoing_.push_back(Outgoing{kind, copy_message(payload)});
  if (kind == Outgoing::Kind::close) closing_ = true;
  pump();
}

void PeerLink::keepalive_tick() {
  net::post(strand(), [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->keepalive_open_) self->keepalive_due();
  });
}

void PeerLink::server_stopped() {
  net::post(strand(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->session_cancelled();
  });
}

void PeerLink::keepalive_due() {
  const std::uint64_t now = now_millis();
  const std::uint64_t silence = now > last_heard_ ? now - last_heard_ : 0;
  if (silence > silence_limit_ms_) {
    log::info(kTarget, "WS peer silent for {}ms; dropping half-open connection", silence);
    cancel_session();
    end_keepalive();
    return;
  }
  // A ping that cannot be queued means the socket is gone: the session ends with it.
  if (!sink_open_) {
    end_keepalive();
    return;
  }
  if (outgoing_.size() < kQueueCapacity && !closing_) {
    outgoing_.push_back(Outgoing{Outgoing::Kind::ping, nullptr});
    pump();
  } else {
    ping_waiting_ = true;  // a newer ping stands in for one still waiting
  }
}

void PeerLink::end_keepalive() {
  if (!keepalive_open_) return;
  keepalive_open_ = false;
  ping_waiting_ = false;
  keepalive_->leave(*this);
  // The outgoing queue closes once the writer has ended too.
  finish_if_drained();
}

void PeerLink::cancel_session() {
  if (cancelled_) return;
  cancelled_ = true;
  net::post(strand(), [self = shared_from_this()] { self->session_cancelled(); });
}

void PeerLink::session_cancelled() {
  cancelled_ = true;
  end(PeerResult{});
  stop_reading();
  end_relay();
  end_writer(PeerResult{});
  end_keepalive();
}

void PeerLink::end(PeerResult result) {
  if (has_result_) return;
  has_result_ = true;
  if (!result) failure_ = std::make_unique<std::string>(std::move(result.error()));
}

PeerResult PeerLink::result() const {
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void PeerLink::pump() {
  // Each pass moves what it can along the queues; a write in flight leaves room to refill.
  while (true) {
    bool moved = catch_up_step();
    moved = writer_step() || moved;
    moved = relay_step() || moved;
    if (ping_waiting_ && outgoing_.size() < kQueueCapacity && !closing_) {
      ping_waiting_ = false;
      outgoing_.push_back(Outgoing{Outgoing::Kind::ping, nullptr});
    }
    const bool was_writing = writing_;
    sink_step();
    if (!moved && was_writing == writing_) break;
  }
  finish_if_drained();
}

bool PeerLink::writer_step() {
  bool moved = false;
  while (writer_open_ && !closing_ && !messages_.empty() && outgoing_.size() < kQueueCapacity) {
    outgoing_.push_back(Outgoing{Outgoing::Kind::binary, std::move(messages_.front())});
    messages_.pop_front();
    moved = true;
  }
  if (reply_waiting_ && !reply_woken_ && reply_fits(reply_size_)) {
    reply_woken_ = true;
    net::post(strand(), [self = shared_from_this()] { self->resume_replies(); });
  }
  return moved;
}

bool PeerLink::relay_step() {
  bool moved = false;
  while (relay_open_) {
    if (relay_hand_) {
      if (messages_.size() >= kQueueCapacity || reply_waiting_) return moved;
      messages_.push_back(std::move(relay_hand_));
      relay_hand_.reset();
      moved = true;
      if (writer_step()) moved = true;
      continue;
    }
    if (relay_armed_) return moved;
    std::optional<rt::BroadcastItem<EncodedMessage>> item = broadcast_.try_recv();
    if (!item) {
      if (arm_relay()) return moved;
      continue;  // something came in meanwhile
    }
    if (auto* message = std::get_if<EncodedMessage>(&*item)) {
      relay_hand_ = std::move(*message);
    } else if (auto* lag = std::get_if<rt::Lagged>(&*item)) {
      lagged(lag->missed);
    } else {
      end_relay();
    }
  }
  return moved;
}

bool PeerLink::arm_relay() {
  // A watch instead of a parked receive: waiting for the next broadcast allocates nothing.
  relay_armed_ = broadcast_.watch(*this);
  return relay_armed_;
}

void PeerLink::ready() {
  // Under the broadcast's lock, maybe on another thread, maybe while the link goes: the link's
  // receiver (whose drop ends the watch under that lock) outlives this call.
  if (auto self = weak_from_this().lock()) net::post(strand(), [self = std::move(self)] { self->relay_ready(); });
}

void PeerLink::relay_ready() {
  relay_armed_ = false;
  if (relay_open_) pump();
}

void PeerLink::lagged(std::uint64_t missed) {
  log::error(kSyncTarget,
             "y-sync: peer lagged {} broadcast updates; peer state diverged until its next sync-step-1 round-trip",
             missed);
  catch_up_wanted_ = true;
}

bool PeerLink::catch_up_due() const {
  // Two places: the document's state and the awareness states.
  return catch_up_wanted_ && catch_up_out_ == nullptr && writer_open_ && sink_open_ && !closing_ &&
         outgoing_.size() + 2 <= kQueueCapacity;
}

bool PeerLink::catch_up_step() {
  if (catch_up_locking_ || !catch_up_due()) return false;
  DocLock& doc = *room_->doc;
  if (auto guard = doc.lock.try_read()) {
    queue_catch_up();
    return true;
  }
  catch_up_locking_ = true;
  auto locked = [self = shared_from_this()](error_code ec, rt::AsyncRwLock::ReadGuard guard) {
    self->catch_up_locking_ = false;
    if (ec) return;
    if (self->catch_up_due()) self->queue_catch_up();
    guard = rt::AsyncRwLock::ReadGuard();
    self->pump();
  };
  doc.lock.read(net::bind_executor(strand(), std::move(locked)));
  return false;
}

void PeerLink::queue_catch_up() {
  // Under the document lock, read.
  catch_up_wanted_ = false;
  const DocLock& doc = *room_->doc;
  EncodedMessage state = make_message(ycrdt::encode_update_message(doc.doc.encode_state_as_update_v1()));
  catch_up_out_ = state.get();
  outgoing_.push_back(Outgoing{Outgoing::Kind::binary, std::move(state)});
  if (doc.awareness.state_count() != 0) {
    outgoing_.push_back(Outgoing{Outgoing::Kind::binary, make_message(ycrdt::query_awareness_reply(doc.awareness))});
  }
}

void PeerLink::sink_step() {
  if (writing_ || !sink_open_ || outgoing_.empty()) return;
  if (!batch_) batch_ = std::make_unique_for_overwrite<WriteBatch>();
  WriteBatch& batch = *batch_;
  const std::size_t n = std::min(outgoing_.size(), kWriteBatch);
  batch.count = 0;
  batch.buffer_count = 0;
  bool closes = false;
  for (std::size_t i = 0; i < n && !closes; ++i) {
    Outgoing& out = batch.frames[batch.count++] = std::move(outgoing_.front());
    outgoing_.pop_front();
    const std::size_t size = out.bytes ? out.bytes->size() : 0;
    std::uint8_t header[10];
    const std::size_t h = encode_frame_header(opcode_of(out.kind), size, header);
    std::copy(header, header + h, batch.headers[i].begin());
    batch.buffers[batch.buffer_count++] = net::const_buffer(batch.headers[i].data(), h);
    if (size != 0) batch.buffers[batch.buffer_count++] = net::const_buffer(out.bytes->data(), size);
    closes = out.kind == Outgoing::Kind::close;
  }
  if (closes) outgoing_.clear();
  writing_ = true;
  net::async_write(socket_, std::span<const net::const_buffer>(batch.buffers.data(), batch.buffer_count),
                   net::bind_executor(strand(), [self = shared_from_this()](error_code ec, std::size_t) { self->wrote(ec); }));
}

void PeerLink::wrote(error_code ec) {
  writing_ = false;
  std::span<Outgoing> written = batch_->in_flight();
  if (catch_up_out_ != nullptr &&
      std::any_of(written.begin(), written.end(), [this](const Outgoing& o) { return o.bytes.get() == catch_up_out_; })) {
    catch_up_out_ = nullptr;
  }
  const bool closed = !written.empty() && written.back().kind == Outgoing::Kind::close;
  // The written messages go now, not when the batch's places are next used.
  for (Outgoing& out : written) out = Outgoing{};
  batch_->count = 0;
  batch_->buffer_count = 0;
  if (outgoing_.empty()) batch_.reset();  // a quiet peer keeps no write state
  if (ec || closed) {
    // A dead socket ends the session; otherwise a half-open peer would stay counted.
    if (ec) cancel_session();
    sink_open_ = false;
    outgoing_.clear();
    if (ec) end_writer(std::unexpected(std::string("the outgoing queue is closed")));
    drop_socket();
    return;
  }
  pump();
}

void PeerLink::end_writer(PeerResult result) {
  if (!writer_open_) return;
  writer_open_ = false;
  end(std::move(result));
  messages_.clear();
  // A reply waiting for room learns that the queue is gone.
  if (reply_waiting_ && !reply_woken_) {
    reply_woken_ = true;
    net::post(strand(), [self = shared_from_this()] { self->resume_replies(); });
  }
  // The queue's receiver is gone: the relay ends at its next message.
  end_relay();
  finish_if_drained();
}

void PeerLink::end_relay() {
  if (!relay_open_) return;
  relay_open_ = false;
  end(PeerResult{});
  relay_hand_.reset();
  RoomReceiver gone(std::move(broadcast_));  // ends the watch; the link's place stays empty
}

void PeerLink::finish_if_drained() {
  // The outgoing queue closes when both its senders are gone; the sink then drains it.
  if (!sink_open_ || writer_open_ || keepalive_open_ || writing_ || !outgoing_.empty()) return;
  sink_open_ = false;
  drop_socket();
}

void PeerLink::drop_socket() {
  // The session watch stays: the session's end must still end the writer, the relay and the
  // reader, whose waits hold this link until then.
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace tavrin_host::websocket
