#include "generator.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace orvitane::load {

namespace {

// Datagrams per sendmmsg/recvmmsg call.
constexpr size_t kBatch = 64;
constexpr size_t kPayloadCap = 160;
// The loopback path can queue a lot while the target is saturated; acks must not be lost
// in our own queue (the system caps this at rmem_max).
constexpr int kSocketBuffer = 8 << 20;
// Round trips are kept in microsecond buckets up to this; longer ones in the last bucket.
constexpr size_t kHistogramUs = 200'000;

int64_t monoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int64_t wallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

void sleepUntil(int64_t monoDeadlineNs) {
  timespec ts{static_cast<time_t>(monoDeadlineNs / 1'000'000'000),
              static_cast<long>(monoDeadlineNs % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "udp_load: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

sockaddr_in sockaddrOf(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  return sa;
}

// One slot of a batch: payload, its iovec and room for the IP_PKTINFO control message.
struct Slot {
  std::array<char, kPayloadCap> data;
  iovec iov;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
};

struct Shared {
  explicit Shared(uint32_t peers) : lastSendNs(peers), answered(peers) {}
  std::vector<std::atomic<int64_t>> lastSendNs;  // written by the sender, read by the receiver
  std::vector<uint8_t> answered;                 // the receiver's alone
  std::vector<uint32_t> histogram = std::vector<uint32_t>(kHistogramUs + 1);
  int64_t maxNs = 0;
  uint64_t acks = 0;
  uint64_t foreign = 0;
  std::atomic<uint64_t> acksSeen{0};  // for the drain to see when everything is back
  std::atomic<bool> stop{false};
};

void receiveLoop(int fd, uint32_t peers, Shared& sh) {
  std::vector<Slot> slots(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  while (!sh.stop.load(std::memory_order_acquire)) {
    for (size_t i = 0; i < kBatch; ++i) {
      Slot& s = slots[i];
      s.iov = {s.data.data(), s.data.size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &s.iov;
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_control = s.control.data();
      msgs[i].msg_hdr.msg_controllen = s.control.size();
    }
    int n = ::recvmmsg(fd, msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
    const int64_t now = monoNs();
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (sh.stop.load(std::memory_order_acquire)) return;
        continue;
      }
      die("recvmmsg");
    }
    for (int i = 0; i < n; ++i) {
      // The destination address of the ack tells which peer it answers.
      std::optional<uint32_t> peer;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c != nullptr;
           c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          peer = PeerIndex(ntohl(info.ipi_addr.s_addr));
        }
      }
      if (!peer || *peer >= peers) {
        ++sh.foreign;
        continue;
      }
      ++sh.acks;
      sh.answered[*peer] = 1;
      const int64_t sentAt = sh.lastSendNs[*peer].load(std::memory_order_relaxed);
      if (sentAt == 0) continue;
      const int64_t rtt = std::max<int64_t>(0, now - sentAt);
      sh.maxNs = std::max(sh.maxNs, rtt);
      ++sh.histogram[std::min<size_t>(static_cast<size_t>(rtt / 1000), kHistogramUs)];
    }
    sh.acksSeen.store(sh.acks, std::memory_order_release);
  }
}

double percentileMs(const std::vector<uint32_t>& histogram, uint64_t total, double q) {
  if (total == 0) return 0;
  const auto rank = static_cast<uint64_t>(q * static_cast<double>(total - 1)) + 1;
  uint64_t seen = 0;
  for (size_t us = 0; us < histogram.size(); ++us) {
    seen += histogram[us];
    // The bucket's upper edge: a round trip of 0.4 µs counts as 1 µs.
    if (seen >= rank) return static_cast<double>(us + 1) / 1000.0;
  }
  return static_cast<double>(histogram.size()) / 1000.0;
}

}  // namespace

size_t FormatHeartbeat(char* out, size_t cap, uint32_t peer, int64_t tsMs, int64_t bootMs) {
  auto r = fmt::format_to_n(out, cap,
                            R"({{"v":1,"type":"heartbeat","id":"pc-{:06}","ts":{},"boot":{}}})",
                            peer, tsMs, bootMs);
  return std::min(r.size, cap);
}

LoadResult RunLoad(const LoadPlan& plan) {
  // The last line of defence; the command line refuses such targets before this.
  if (!IsLoopback(plan.target.addr)) {
    std::fprintf(stderr, "udp_load: refusing to send outside 127.0.0.0/8\n");
    std::abort();
  }
  const uint32_t peers = std::clamp<uint32_t>(plan.peers, 1, kMaxPeers);

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  int on = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) die("IP_PKTINFO");
  int size = kSocketBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  timeval tv{0, 20'000};  // lets the receiver look at the stop flag
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Bound to every address: the acks come back to 127.b.c.d, one address per peer.
  sockaddr_in any = sockaddrOf(INADDR_ANY, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) die("bind");

  auto sh = std::make_unique<Shared>(peers);
  std::thread receiver([fd, peers, &sh] { receiveLoop(fd, peers, *sh); });

  sockaddr_in dest = sockaddrOf(plan.target.addr, plan.target.port);
  std::vector<Slot> slots(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  for (size_t i = 0; i < kBatch; ++i) {
    Slot& s = slots[i];
    msgs[i] = {};
    msgs[i].msg_hdr.msg_name = &dest;
    msgs[i].msg_hdr.msg_namelen = sizeof dest;
    msgs[i].msg_hdr.msg_iov = &s.iov;
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_control = s.control.data();
    msgs[i].msg_hdr.msg_controllen = s.control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  }

  const bool counted = plan.count > 0;
  const double seconds = counted ? 0 : std::max(0.0, plan.seconds);
  const int64_t start = monoNs();
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  uint64_t sent = 0;
  uint64_t sendErrors = 0;
  int64_t sendEnd = start;
  std::atomic<bool> sending{true};

  // The sender has a thread of its own, so that the caller's watch never delays it.
  std::thread sender([&] {
    const int64_t tick = 1'000'000;  // the pacing step
    int64_t nextTick = start + tick;
    uint32_t nextPeer = 0;
    int64_t now = start;
    for (;;) {
      now = monoNs();
      if (counted ? sent >= plan.count : now >= end) break;
      // Paced by the clock: a sender that fell behind sends at once what is due.
      uint64_t due =
          plan.rate > 0
              ? static_cast<uint64_t>(plan.rate * static_cast<double>(now - start) / 1e9) + 1
              : sent + kBatch;
      if (counted) due = std::min(due, plan.count);
      while (sent < due) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBatch, due - sent));
        const int64_t ts = wallMs();
        const int64_t sendNs = monoNs();
        for (size_t i = 0; i < n; ++i) {
          const uint32_t peer = nextPeer;
          nextPeer = nextPeer + 1 == peers ? 0 : nextPeer + 1;
          Slot& s = slots[i];
          s.iov = {s.data.data(),
                   FormatHeartbeat(s.data.data(), s.data.size(), peer, ts, plan.bootMs)};
          in_pktinfo info{};
          info.ipi_spec_dst.s_addr = htonl(PeerAddress(peer));  // the source address
          std::memcpy(CMSG_DATA(CMSG_FIRSTHDR(&msgs[i].msg_hdr)), &info, sizeof info);
          sh->lastSendNs[peer].store(sendNs, std::memory_order_relaxed);
        }
        int got = ::sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), 0);
        if (got < 0) {
          if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) die("sendmmsg");
          ++sendErrors;
          break;  // the system is out of buffers; try again on the next tick
        }
        sent += static_cast<uint64_t>(got);
        if (static_cast<size_t>(got) < n) {
          ++sendErrors;
          break;
        }
      }
      if (plan.rate > 0) {
        if (nextTick > now) sleepUntil(nextTick);
        nextTick += tick;
        if (nextTick < now) nextTick = now + tick;
      }
    }
    sendEnd = now;
    sending.store(false, std::memory_order_release);
  });

  int64_t nextWatch = start + 100'000'000;
  while (sending.load(std::memory_order_acquire)) {
    sleepUntil(monoNs() + 10'000'000);
    const int64_t now = monoNs();
    if (plan.watch && now >= nextWatch && sending.load(std::memory_order_acquire)) {
      plan.watch(static_cast<double>(now - start) / 1e9);
      nextWatch = std::max(nextWatch + 100'000'000, now);
    }
  }
  sender.join();

  // Late acks still count for a while; stop early once all are back.
  const int64_t drainEnd = sendEnd + std::chrono::nanoseconds(plan.drain).count();
  while (sh->acksSeen.load(std::memory_order_acquire) < sent && monoNs() < drainEnd) {
    sleepUntil(std::min(drainEnd, monoNs() + 2'000'000));
  }
  sh->stop.store(true, std::memory_order_release);
  receiver.join();
  ::close(fd);

  LoadResult r;
  r.sent = sent;
  r.acks = sh->acks;
  r.foreign = sh->foreign;
  r.sendErrors = sendErrors;
  for (uint8_t a : sh->answered) r.peersAnswered += a;
  r.answered = std::move(sh->answered);
  r.seconds = static_cast<double>(sendEnd - start) / 1e9;
  if (r.seconds > 0) {
    r.sendRate = static_cast<double>(sent) / r.seconds;
    r.ackRate = static_cast<double>(r.acks) / r.seconds;
  }
  r.loss =
      sent > 0 ? 1.0 - std::min(1.0, static_cast<double>(r.acks) / static_cast<double>(sent)) : 0;
  uint64_t samples = 0;
  for (uint32_t c : sh->histogram) samples += c;
  r.p50Ms = percentileMs(sh->histogram, samples, 0.50);
  r.p99Ms = percentileMs(sh->histogram, samples, 0.99);
  r.maxMs = static_cast<double>(sh->maxNs) / 1e6;
  return r;
}

}  // namespace orvitane::load
