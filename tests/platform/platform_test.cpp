// The seams of src/sys, src/net and the sealing, tested the same way on every platform: the
// Linux files natively, the Windows files under Wine. Paths carry umlauts throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/utf16.h"
#include "config/config.h"
#include "config/seal.h"
#include "config/store.h"
#include "net/lookup.h"
#include "net/local_ips.h"
#include "net/tcp_client.h"
#include "net/tcp_listener.h"
#include "net/udp_socket.h"
#include "platform/testutil_platform.h"
#include "support/error_matchers.h"
#include "sys/atomic_file.h"
#include "sys/boot_clock.h"
#include "sys/file_system.h"
#include "sys/hostname.h"
#include "sys/paths.h"

namespace orvitane {
namespace {

using platformtest::UmlautDir;
using testsupport::ErrorIs;
using testsupport::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

// Opens the file through sys::Utf8Path so names with umlauts resolve on each platform, and reads
// it in binary mode so line endings come back exactly as written. A file that cannot be opened
// gives an empty string, not an error.
std::string readAll(const std::string& path) {
  std::ifstream in(sys::Utf8Path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses the same UTF-8 path conversion as readAll. This std::filesystem::exists overload throws on
// a filesystem error instead of returning false.
bool exists(const std::string& path) { return std::filesystem::exists(sys::Utf8Path(path)); }

// --- text conversions ---

TEST(TextTest, Utf8AndUtf16) {
  // Each case pairs a UTF-8 text with its UTF-16 form, and both directions are checked.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // The cases cover the empty string, plain ASCII, non-ASCII characters inside a Windows-style
  // path, and one character that needs two UTF-16 units.
  const Case cases[] = {
      {"", u""},
      {"config.json", u"config.json"},
      {"C:\\Users\\Jürgen\\AppData", u"C:\\Users\\Jürgen\\AppData"},
      {"Grüße ß €", u"Grüße ß €"},
      {"\xF0\x9F\x94\x94", u"\U0001F514"},  // a bell beyond the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // What cannot be converted becomes U+FFFD, never a dropped or invented character.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  // 0xD800 is a high surrogate followed by 'b' rather than a low surrogate. It is therefore
  // unpaired, and becomes U+FFFD, whose UTF-8 form is the three bytes EF BF BD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
}

TEST(TextTest, Base64) {
  // The inputs grow one byte at a time, so each padding case appears: one leftover byte gives
  // "==", two give "=", three give none. The last input is built with an explicit length of 3 so
  // that its leading NUL is kept.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(Base64Encode(raw), text);
    EXPECT_EQ(Base64Decode(text), raw) << text;
  }
  // Each input is malformed in a different way: a short group, a character after padding, too much
  // padding, a character outside the alphabet, leading padding, and padding in the middle. Each
  // must be rejected whole, with no partial result.
  for (std::string_view bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg=="}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

// --- files ---

TEST(FileSystemTest, CreateReadRenameRemove) {
  UmlautDir dir;
  sys::FileSystem* fs = sys::DefaultFileSystem();
  std::string nested = dir.File("Übergeordnet/Unterordner");
  // Both missing levels are created by one call.
  ASSERT_THAT(fs->MakeDirs(nested, 0700), IsOk());
  ASSERT_THAT(fs->MakeDirs(nested, 0700), IsOk());  // an existing folder is fine

  std::string a = nested + "/a-ä.json";
  // CreateExclusive refuses an existing path, as the second call below shows with file_exists.
  auto file = fs->CreateExclusive(a, 0600);
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT((*file)->Write("erste Fassung\n"), IsOk());
  ASSERT_THAT((*file)->Sync(), IsOk());
  ASSERT_THAT((*file)->Close(), IsOk());
  EXPECT_EQ(readAll(a), "erste Fassung\n");

  auto again = fs->CreateExclusive(a, 0600);
  ASSERT_THAT(again, Not(IsOk()));
  EXPECT_EQ(again.error().code(), std::errc::file_exists) << again.error().message();

  // The second argument is a size limit, here 1 << 20 = 1048576 bytes. The error message must name
  // the missing file.
  auto missing = fs->ReadFile(nested + "/fehlt.json", 1 << 20);
  ASSERT_THAT(missing, Not(IsOk()));
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory) << missing.error().message();
  EXPECT_THAT(missing.error().message(), HasSubstr("fehlt.json"));

  std::string b = nested + "/b-ö.json";
  auto second = fs->CreateExclusive(b, 0600);
  ASSERT_THAT(second, IsOk());
  ASSERT_THAT((*second)->Write("zweite Fassung\n"), IsOk());
  ASSERT_THAT((*second)->Close(), IsOk());
  // Link never replaces; Rename does.
  Error link = fs->Link(b, a);
  ASSERT_THAT(link, Not(IsOk()));
  EXPECT_EQ(link.code(), std::errc::file_exists) << link.message();
  EXPECT_EQ(readAll(a), "erste Fassung\n");
  ASSERT_THAT(fs->Rename(b, a), IsOk());
  EXPECT_EQ(readAll(a), "zweite Fassung\n");
  EXPECT_FALSE(exists(b));

  ASSERT_THAT(fs->Remove(a), IsOk());
  EXPECT_FALSE(exists(a));
  // Removing an already removed file is reported, not treated as success.
  EXPECT_EQ(fs->Remove(a).code(), std::errc::no_such_file_or_directory);
}

// Reading is bounded and takes regular files only; a folder's listing tells files from the
// rest and gives their age, by which stale temporary files are found.
TEST(FileSystemTest, BoundedReadListingAndStaleTemporaryFiles) {
  UmlautDir dir;
  sys::FileSystem* fs = sys::DefaultFileSystem();
  std::string file = dir.File("größe.json");
  { std::ofstream(sys::Utf8Path(file), std::ios::binary) << "0123456789"; }
  // The file holds exactly 10 bytes, so a limit of 10 succeeds and a limit of 9 fails with
  // file_too_large. The message shows the path and the limit.
  auto whole = fs->ReadFile(file, 10);
  ASSERT_THAT(whole, IsOk());
  EXPECT_EQ(*whole, "0123456789");
  auto over = fs->ReadFile(file, 9);
  ASSERT_THAT(over, Not(IsOk()));
  EXPECT_EQ(over.error().code(), std::errc::file_too_large);
  EXPECT_EQ(over.error().message(), "read " + file + ": Datei ist größer als 9 Bytes");
  std::string folder = dir.File("Ordner-ä");
  ASSERT_THAT(fs->MakeDirs(folder, 0700), IsOk());
  // A folder is refused with kErrNotRegularFile rather than read.
  EXPECT_THAT(fs->ReadFile(folder, 100).error(), ErrorIs(sys::kErrNotRegularFile));

  // Both names match the pattern config-*.json. Only the first is set one hour into the past.
  std::string stale = dir.File("config-0123456789.json");
  std::string fresh = dir.File("config-9876543210.json");
  for (const std::string& p : {stale, fresh}) std::ofstream(sys::Utf8Path(p)) << "{}";
  auto path = sys::Utf8Path(stale);
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) - std::chrono::hours(1));
  // The same instant is used for the ages below and for RemoveStaleTemps, so both measure from one
  // point.
  const WallTime now = WallClock::now();
  auto entries = fs->ListDir(dir.path());
  ASSERT_THAT(entries, IsOk());
  // The folder holds four entries: größe.json, Ordner-ä and the two config files. The last branch
  // covers größe.json and the fresh config file.
  int seen = 0;
  for (const sys::DirEntry& e : *entries) {
    // The age is in whole minutes, and the 2-minute tolerance absorbs test runtime and timestamp
    // rounding.
    const auto age = std::chrono::duration_cast<std::chrono::minutes>(now - e.modified).count();
    if (e.name == "Ordner-ä") {
      EXPECT_FALSE(e.regular);
    } else if (e.name == "config-0123456789.json") {
      EXPECT_TRUE(e.regular);
      EXPECT_NEAR(age, 60, 2);
    } else {
      EXPECT_TRUE(e.regular) << e.name;
      EXPECT_NEAR(age, 0, 2) << e.name;
    }
    ++seen;
  }
  EXPECT_EQ(seen, 4);
  // RemoveStaleTemps takes (folder, pattern) pairs and the current time, and returns how many
  // files it removed: here one, the hour-old file. größe.json does not match the pattern.
  EXPECT_EQ(sys::RemoveStaleTemps({{dir.path(), "config-*.json"}}, now), 1);
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(fresh));
  EXPECT_EQ(fs->ListDir(dir.File("fehlt")).error().code(), std::errc::no_such_file_or_directory);
}

TEST(FileSystemTest, AtomicFileReplacesTheTargetAndLeavesNoTemporaryFile) {
  UmlautDir dir;
  std::string target = dir.File("config.json");
  // The first round creates the target, and the second replaces an existing one.
  for (std::string text : {"{\"v\":1}\n", "{\"v\":2}\n"}) {
    // The temporary file is named from the pattern, so its path contains the part before the '*'.
    auto file = sys::AtomicFile::Create(dir.path(), "config-*.json", 0600);
    ASSERT_THAT(file, IsOk());
    EXPECT_THAT(file->TempPath(), HasSubstr("config-"));
    ASSERT_THAT(file->Write(text), IsOk());
    ASSERT_THAT(file->Commit(target), IsOk());
    EXPECT_EQ(readAll(target), text);
  }
  std::vector<std::string> names;
  // The folder is listed with std::filesystem rather than fs->ListDir, and each name is converted
  // back to UTF-8 with PathUtf8.
  for (const auto& e : std::filesystem::directory_iterator(sys::Utf8Path(dir.path()))) {
    names.push_back(sys::PathUtf8(e.path().filename()));
  }
  EXPECT_THAT(names, ::testing::ElementsAre("config.json"));
}

// --- the stored configuration and its password ---

TEST(StoreTest, SavedPasswordIsSealedAndComesBack) {
  UmlautDir dir;
  config::StoreOptions opts;
  opts.keyPath = dir.File("Schlüssel/secret.key");  // used where the sealing needs a key file
  // The folder Konfig does not exist beforehand, yet Save must succeed.
  auto store = config::Store::New(dir.File("Konfig/config.json"), opts);
  ASSERT_THAT(store, IsOk());
  config::Config cfg = config::Default();
  cfg.Alerts.MailSettings.Password = "Pässwort-geheim";
  ASSERT_THAT(store->Save(cfg), IsOk());

  // The saved text must not contain the password in clear. The password must be stored with the
  // "sealed:" form, the text must end in a newline, and it must use LF line endings only, even on
  // Windows.
  std::string text = readAll(store->Path());
  EXPECT_EQ(text.find("Pässwort-geheim"), std::string::npos);
  EXPECT_THAT(text, HasSubstr("\"password\": \"sealed:"));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\r\n"), std::string::npos);

  // Load returns a struct holding an error and a configuration, rather than an expected value. The
  // password comes back unsealed.
  auto loaded = store->Load();
  EXPECT_THAT(loaded.err, IsOk());
  EXPECT_EQ(loaded.cfg.Alerts.MailSettings.Password, "Pässwort-geheim");
}

TEST(SealTest, EachSystemNamesItsMethodAndRefusesTheOther) {
  UmlautDir dir;
  config::Sealer sealer(dir.File("secret.key"));
  auto sealed = sealer.Seal("pw");
  ASSERT_THAT(sealed, IsOk()) << sealed.error().message();
  // The prefix of the result shows which method this system uses: DPAPI or the key file.
  bool dpapi = sealed->starts_with(config::kSealedDpapiPrefix);
  EXPECT_TRUE(dpapi || sealed->starts_with(config::kSealedPrefix)) << *sealed;
  EXPECT_TRUE(config::Sealer::IsSealed(*sealed));

  // A value of the other system's form: a file carried between Linux and Windows.
  std::string foreign =
      std::string(dpapi ? config::kSealedPrefix : config::kSealedDpapiPrefix) + "AAAAAAAAAAAAAAAA";
  // The foreign value carries a payload of valid Base64 characters, so the refusal comes from the
  // prefix alone. That refusal must be kErrSealedElsewhere.
  auto plain = sealer.Unseal(foreign);
  ASSERT_THAT(plain, Not(IsOk()));
  EXPECT_THAT(plain.error(), ErrorIs(config::kErrSealedElsewhere));

  // The right form, damaged.
  std::string damaged = *sealed;
  // Swaps the character six from the end between 'A' and 'B', so it changes whatever it was.
  // Unseal must then fail with kErrUnseal, which is distinct from the foreign case.
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
  auto broken = sealer.Unseal(damaged);
  ASSERT_THAT(broken, Not(IsOk()));
  EXPECT_THAT(broken.error(), ErrorIs(config::kErrUnseal));
}

// --- system facts ---

TEST(SystemTest, HostNameBootTimeAndFolders) {
  auto host = sys::QueryHostname();
  ASSERT_THAT(host, IsOk());
  EXPECT_FALSE(host->empty());

  WallTime boot = sys::BootTime();
  // A default WallTime counts as no answer, and then the checks are skipped.
  if (boot != WallTime{}) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(boot.time_since_epoch()).count();
    // For example, a boot time of 1234 ms past a second would fail, since 1234 % 1000 is 234.
    EXPECT_EQ(ms % 1000, 0);  // truncated to a whole second
    EXPECT_LT(boot, WallClock::now());
  }

  auto cfgDir = sys::UserConfigDir();
  ASSERT_THAT(cfgDir, IsOk());
  EXPECT_FALSE(cfgDir->empty());
  // At least one local IPv4 address must be found.
  EXPECT_FALSE(net::LocalIPv4s().empty());
}

// --- network, on loopback only ---

TEST(NetTest, LookupOfLiteralsAndLocalhost) {
  struct Case {
    std::string entry;
    std::string want;  // empty: an error
  };
  // A plain IPv4 literal passes through unchanged. An IPv4-mapped IPv6 literal yields its embedded
  // IPv4 address, and localhost resolves by name. "::1" has no IPv4 form, so it is an error.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"localhost", "127.0.0.1"},
      {"::1", ""},
  };
  for (const Case& c : cases) {
    auto got = net::LookupIPv4(c.entry);
    if (c.want.empty()) {
      EXPECT_THAT(got, Not(IsOk())) << c.entry;
    } else {
      ASSERT_THAT(got, IsOk()) << c.entry << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.entry;
    }
  }
}

TEST(NetTest, ListenerTakesItsPortExclusively) {
  // Port 0 lets the system choose a free port. The returned address carries the real port, so it
  // must differ from ":0".
  auto first = net::OpenListener("127.0.0.1:0");
  ASSERT_THAT(first, IsOk()) << first.error().message();
  EXPECT_THAT(first->address, ::testing::StartsWith("127.0.0.1:"));
  EXPECT_NE(first->address, "127.0.0.1:0");
  EXPECT_FALSE(first->ipv6);

  // Binding the same address while the first listener is open fails with address_in_use. The
  // message has the form "listen tcp <address>: bind: <cause>".
  auto second = net::OpenListener(first->address);
  ASSERT_THAT(second, Not(IsOk()));
  EXPECT_EQ(second.error().code(), std::errc::address_in_use) << second.error().message();
  EXPECT_THAT(second.error().message(), ::testing::StartsWith("listen tcp " + first->address + ": bind: "));

  // A client connects to it (the backlog takes the connection) and can write.
  uint16_t port = static_cast<uint16_t>(std::stoi(first->address.substr(first->address.rfind(':') + 1)));
  // The deadline is on the monotonic clock and is shared by Connect and WaitWritable.
  auto deadline = MonoClock::now() + std::chrono::seconds(10);
  auto stream = net::TcpStream::Connect("127.0.0.1", port, deadline);
  ASSERT_THAT(stream, IsOk()) << stream.error().message();
  ASSERT_THAT((*stream)->WaitWritable(deadline), IsOk());
  // TryWrite returns an IoStep holding an error and the byte count. 6 is the length of "EHLO\r\n".
  net::IoStep put = (*stream)->TryWrite("EHLO\r\n", 6);
  EXPECT_THAT(put.err, IsOk());
  EXPECT_EQ(put.n, 6u);
  // The listener never calls accept; the connection is only held in the backlog.
  net::CloseSocket(first->fd);
}

TEST(NetTest, ConnectToAClosedPortFails) {
  // Opening and then closing a listener yields a port that was free a moment ago.
  auto l = net::OpenListener("127.0.0.1:0");
  ASSERT_THAT(l, IsOk());
  uint16_t port = static_cast<uint16_t>(std::stoi(l->address.substr(l->address.rfind(':') + 1)));
  net::CloseSocket(l->fd);
  auto stream = net::TcpStream::Connect("127.0.0.1", port, MonoClock::now() + std::chrono::seconds(10));
  ASSERT_THAT(stream, Not(IsOk()));
  // A refused connection must be reported as such, not as kErrTimeout after the ten seconds.
  EXPECT_THAT(stream.error(), Not(ErrorIs(net::kErrTimeout))) << stream.error().message();
}

TEST(NetTest, UdpBatchesMoveEveryDatagram) {
  auto rx = net::UdpSocket::Bind(0);
  auto tx = net::UdpSocket::Bind(0);
  ASSERT_THAT(rx, IsOk());
  ASSERT_THAT(tx, IsOk());
  // The destination is rx's port, with the address given as a number.
  const net::Endpoint to{0x7F000001, (*rx)->LocalPort()};
  std::vector<std::string> texts = {"eins", "zwei", "drei"};
  std::vector<net::SendSlot> out;
  for (const std::string& t : texts) {
    // Each slot holds the destination, a byte span into a string of texts, and an Error that
    // SendBatch fills in. The spans point into texts, which must outlive the call.
    out.push_back({to, std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()), Error()});
  }
  (*tx)->SendBatch(out);
  for (const auto& s : out) EXPECT_THAT(s.result, IsOk());

  std::vector<std::string> got;
  // Four 2048-byte buffers, one per receive slot.
  std::array<std::array<uint8_t, 2048>, 4> bufs{};
  // One ReceiveBatch call may return fewer datagrams than were sent. It returns the number n of
  // filled slots, which must be at least one.
  while (got.size() < texts.size()) {
    std::array<net::ReceiveSlot, 4> slots;
    // The slots are rebuilt each round so that they point at the buffers again.
    for (size_t i = 0; i < slots.size(); ++i) slots[i].buffer = bufs[i];
    auto n = (*rx)->ReceiveBatch(slots);
    ASSERT_THAT(n, IsOk());
    ASSERT_GE(*n, 1u);
    for (size_t i = 0; i < *n; ++i) {
      EXPECT_EQ(slots[i].got.from.port, (*tx)->LocalPort());
      EXPECT_FALSE(slots[i].got.truncated);
      // Each datagram is copied using its received size. got is compared with texts in order, so
      // the order must be kept.
      got.emplace_back(reinterpret_cast<const char*>(bufs[i].data()), slots[i].got.size);
    }
  }
  EXPECT_EQ(got, texts);
}

}  // namespace
}  // namespace orvitane
