// OpenListener's rules over scripted system calls: which hosts are tried, in which order, and
// which failure is the answer. The real calls are tested on loopback in tests/platform.
#include "net/internal/tcp_listener_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "support/error_matchers.h"

namespace orvitane::net {
namespace {

using testsupport::IsOk;

TEST(HostsToListenOn, WildcardSpellingsTryIPv6ThenIPv4) {
  struct Case {
    std::string host;
    std::vector<std::string> hosts;
    bool wildcard;
  };
  const Case cases[] = {
      {"", {"::", "0.0.0.0"}, true},
      {"0.0.0.0", {"::", "0.0.0.0"}, true},
      {"::", {"::", "0.0.0.0"}, true},
      {"127.0.0.1", {"127.0.0.1"}, false},
      {"::1", {"::1"}, false},
      {"localhost", {"localhost"}, false},
      {"0:0:0:0:0:0:0:0", {"0:0:0:0:0:0:0:0"}, false},  // only the three spellings
  };
  for (const Case& c : cases) {
    ListenHosts got = HostsToListenOn(c.host);
    EXPECT_EQ(got.hosts, c.hosts) << c.host;
    EXPECT_EQ(got.wildcard, c.wildcard) << c.host;
  }
}

// IPv4First returns indices, not families. It lists the IPv4 entries in their order, then the IPv6
// entries in theirs, and drops kOther. For example, {v6, v4, v6, v4} gives {1, 3, 0, 2}.
TEST(IPv4First, IPv4InOrderThenIPv6InOrder) {
  using F = Family;
  struct Case {
    std::vector<Family> families;
    std::vector<size_t> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{F::kIPv6, F::kIPv4}, {1, 0}},
      {{F::kIPv6, F::kIPv4, F::kIPv6, F::kIPv4}, {1, 3, 0, 2}},
      {{F::kIPv4, F::kOther, F::kIPv6}, {0, 2}},
      {{F::kOther}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPv4First(c.families), c.want);
  }
}

// The failures that matter to the rules, each with its own text.
Error failure(std::errc e) {
  // Only these three codes get their own text. Every other code reads "other", which is why the
  // getsockname failure below ends in "other".
  const char* text = e == std::errc::address_family_not_supported ? "no IPv6"
                     : e == std::errc::address_not_available      ? "not here"
                     : e == std::errc::address_in_use             ? "taken"
                                                                  : "other";
  return Error(text, std::make_error_code(e));
}

// The system as a script: what each host looks up to, and how listening on each of its
// addresses goes; records the calls made.
class ScriptedCalls : public ListenerCalls {
 public:
  // One resolved address: its family, and the errc that Listen fails with. The default errc{}
  // means listening succeeds.
  struct Addr {
    Family family;
    std::errc listenErr{};  // none: listening works
  };
  std::map<std::string, std::vector<Addr>> hosts;  // a host not here fails to look up
  // When set, LocalAddress fails after a successful Listen, to check that the socket is then
  // closed.
  bool localAddressFails = false;
  // Records every Lookup, Listen and Close in call order, compared against each case's expected
  // log.
  std::vector<std::string> log;

  Result<std::vector<Family>> Lookup(const std::string& host, const std::string& port,
                                     std::string_view context) override {
    log.push_back("lookup " + host + " " + port);
    auto it = hosts.find(host);
    if (it == hosts.end()) return Error(std::string(context) + ": no such host");
    // Later Listen calls index into the addresses of the most recent successful lookup.
    current_ = it->second;
    std::vector<Family> out;
    for (const Addr& a : current_) out.push_back(a.family);
    return out;
  }
  // A scripted errc fails with a "bind"-wrapped error. Otherwise the family is remembered for
  // LocalAddress and the descriptor is 100 plus the index, so index 0 closes as "close 100".
  Result<int> Listen(size_t index, bool dualStack) override {
    log.push_back("listen " + std::to_string(index) + (dualStack ? " dual" : ""));
    const Addr& a = current_.at(index);
    if (a.listenErr != std::errc{}) return Error::Wrap("bind", failure(a.listenErr));
    family_ = a.family;
    return 100 + static_cast<int>(index);
  }
  Result<BoundAddress> LocalAddress(int) override {
    if (localAddressFails) return Error::Wrap("getsockname", failure(std::errc::bad_file_descriptor));
    std::array<uint8_t, 16> any6{};
    return BoundAddress{family_ == Family::kIPv6 ? IpAddress::V6(any6) : IpAddress::V4(0x7F000001), 8765};
  }
  void Close(int fd) override { log.push_back("close " + std::to_string(fd)); }

 private:
  // current_ holds the addresses of the last successful lookup, and family_ holds the family of
  // the last successful Listen.
  std::vector<Addr> current_;
  Family family_ = Family::kOther;
};

TEST(OpenListenerWith, TriesHostsAndAddressesInTurn) {
  using F = Family;
  const std::errc noIPv6 = std::errc::address_family_not_supported;
  const std::errc notHere = std::errc::address_not_available;
  const std::errc taken = std::errc::address_in_use;
  struct Case {
    const char* name;
    std::string addr;
    std::map<std::string, std::vector<ScriptedCalls::Addr>> hosts;
    std::string want;  // the listener's address, or the error's message
    std::vector<std::string> log;
  };
  // An IPv6 wildcard that fails with no IPv6 support or an unavailable address falls back to the
  // IPv4 wildcard, but an address in use ends the attempt. Wildcard listens always ask for dual
  // stack; a name tries its IPv4 addresses first and never does. An empty port becomes "0". Errors
  // start with "listen tcp " and the address, except lookup and parse failures, which start with
  // "listen tcp: ".
  const Case cases[] = {
      {"a literal host, port 0 by default", "127.0.0.1:",
       {{"127.0.0.1", {{F::kIPv4}}}}, "127.0.0.1:8765",
       {"lookup 127.0.0.1 0", "listen 0"}},
      {"the wildcard listens on IPv6 for both families", ":8765",
       {{"::", {{F::kIPv6}}}, {"0.0.0.0", {{F::kIPv4}}}}, "[::]:8765",
       {"lookup :: 8765", "listen 0 dual"}},
      {"without IPv6 the IPv4 wildcard serves", "0.0.0.0:8765",
       {{"::", {{F::kIPv6, noIPv6}}}, {"0.0.0.0", {{F::kIPv4}}}}, "127.0.0.1:8765",
       {"lookup :: 8765", "listen 0 dual", "lookup 0.0.0.0 8765", "listen 0 dual"}},
      {"an IPv6 address that cannot be had also falls back", "[::]:8765",
       {{"::", {{F::kIPv6, notHere}}}, {"0.0.0.0", {{F::kIPv4}}}}, "127.0.0.1:8765",
       {"lookup :: 8765", "listen 0 dual", "lookup 0.0.0.0 8765", "listen 0 dual"}},
      {"a taken port is the answer, not a reason to fall back", ":8765",
       {{"::", {{F::kIPv6, taken}}}, {"0.0.0.0", {{F::kIPv4}}}},
       "listen tcp :8765: bind: taken", {"lookup :: 8765", "listen 0 dual"}},
      {"when both wildcards fail, the second one's error", ":8765",
       {{"::", {{F::kIPv6, noIPv6}}}, {"0.0.0.0", {{F::kIPv4, taken}}}},
       "listen tcp :8765: bind: taken",
       {"lookup :: 8765", "listen 0 dual", "lookup 0.0.0.0 8765", "listen 0 dual"}},
      {"a name's IPv4 address first, and no dual stack", "localhost:80",
       {{"localhost", {{F::kIPv6}, {F::kIPv4}}}}, "127.0.0.1:8765",
       {"lookup localhost 80", "listen 1"}},
      {"a name's IPv6 address when its IPv4 one fails, without a fallback host", "localhost:80",
       {{"localhost", {{F::kIPv6}, {F::kIPv4, notHere}}}}, "[::]:8765",
       {"lookup localhost 80", "listen 1", "listen 0"}},
      {"a name whose every address fails: the first error", "localhost:80",
       {{"localhost", {{F::kIPv6, notHere}, {F::kIPv4, taken}}}},
       "listen tcp localhost:80: bind: taken", {"lookup localhost 80", "listen 1", "listen 0"}},
      {"a failed lookup", "nowhere:80", {},
       "listen tcp: lookup nowhere:80: no such host", {"lookup nowhere 80"}},
      {"a failed lookup of the IPv6 wildcard is no reason to stop", ":80",
       {{"0.0.0.0", {{F::kIPv4}}}}, "127.0.0.1:8765",
       {"lookup :: 80", "lookup 0.0.0.0 80", "listen 0 dual"}},
      {"a lookup without addresses", "localhost:80", {{"localhost", {{F::kOther}}}},
       "listen tcp localhost:80: no usable address", {"lookup localhost 80"}},
      {"not host:port", "localhost", {}, "listen tcp: address localhost: missing port in address", {}},
  };
  for (const Case& c : cases) {
    ScriptedCalls calls;
    calls.hosts = c.hosts;
    Result<Listener> got = OpenListenerWith(c.addr, calls);
    if (got.ok()) {
      EXPECT_EQ(got->address, c.want) << c.name;
      // The listener counts as IPv6 exactly when its address text is bracketed, which ties ipv6 to
      // the family the successful Listen reported.
      EXPECT_EQ(got->ipv6, c.want.starts_with("[")) << c.name;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
    EXPECT_EQ(calls.log, c.log) << c.name;
  }
}

// When the local address cannot be read after Listen succeeded, descriptor 100 must be closed. The
// error keeps its errc code under the "listen tcp" prefix.
TEST(OpenListenerWith, ClosesTheSocketWhenItsAddressCannotBeRead) {
  ScriptedCalls calls;
  calls.hosts = {{"127.0.0.1", {{Family::kIPv4}}}};
  calls.localAddressFails = true;
  Result<Listener> got = OpenListenerWith("127.0.0.1:80", calls);
  ASSERT_THAT(got, ::testing::Not(IsOk()));
  EXPECT_EQ(got.error().message(), "listen tcp 127.0.0.1:80: getsockname: other");
  EXPECT_EQ(got.error().code(), std::errc::bad_file_descriptor);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"lookup 127.0.0.1 80", "listen 0", "close 100"}));
}

}  // namespace
}  // namespace orvitane::net
