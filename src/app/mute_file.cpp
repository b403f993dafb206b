/*
 * Turns mutes into the JSON layout of mutes.json and parses it back, rejecting any entry MakeMute
 * could not have produced. LoadMutes wraps decoding in a size-bounded read; SaveMutes writes the
 * encoded text into a temporary file in the folder and commits it under the final name.
 */
#include "app/internal/mute_file.h"

#include <system_error>

#include "common/json.h"
#include "sys/atomic_file.h"

namespace orvitane::app {

namespace {

// Far above what kMaxMutes entries take.
constexpr size_t kMaxFileBytes = 1 << 20;
// Folder and file are readable and writable by the owner only.
constexpr unsigned kDirMode = 0700;
constexpr unsigned kFileMode = 0600;

std::string pathIn(const std::string& dir) { return dir + "/" + std::string(kMuteFileName); }

}  // namespace

std::string EncodeMutes(const std::vector<Mute>& mutes) {
  Json list = Json::array();
  for (const Mute& m : mutes) {
    Json o = Json::object();
    o["peer"] = m.Peer;
    o["untilMs"] = m.UntilMs;
    o["untilOnline"] = m.UntilOnline;
    list.push_back(std::move(o));
  }
  Json doc = Json::object();
  doc["mutes"] = std::move(list);
  return DumpJson(doc) + "\n";
}

Result<std::vector<Mute>> DecodeMutes(std::string_view text) {
  // Parsing without exceptions: malformed text yields a discarded value, rejected on the next
  // line.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Error("kein JSON-Objekt");
  auto list = doc.find("mutes");
  if (list == doc.end() || !list->is_array()) return Error("Liste \"mutes\" fehlt");
  std::vector<Mute> out;
  for (const Json& e : *list) {
    if (!e.is_object()) return Error("Eintrag ist kein Objekt");
    auto peer = e.find("peer");
    auto until = e.find("untilMs");
    auto online = e.find("untilOnline");
    if (peer == e.end() || !peer->is_string() || until == e.end() ||
        !until->is_number_integer() || online == e.end() || !online->is_boolean()) {
      return Error("Eintrag unvollständig");
    }
    Mute m;
    m.Peer = peer->get<std::string>();
    m.UntilMs = until->get<int64_t>();
    m.UntilOnline = online->get<bool>();
    // A stored peer must already be trimmed and valid: CheckPeerKey must succeed and return it
    // unchanged, so " a" is rejected.
    Result<std::string> key = CheckPeerKey(m.Peer);
    if (!key.ok()) return key.error();
    // UntilMs 0 without UntilOnline would never end, and a negative end is invalid.
    if (*key != m.Peer || m.UntilMs < 0 || (m.UntilMs == 0 && !m.UntilOnline)) {
      return Error("ungültiger Eintrag");
    }
    out.push_back(std::move(m));
  }
  // The count is checked only after every entry parsed, so a bad entry reports its own error
  // first.
  if (out.size() > kMaxMutes) return Error("zu viele Einträge");
  return out;
}

Result<std::vector<Mute>> LoadMutes(sys::FileSystem* fs, const std::string& dir) {
  Result<std::string> text = fs->ReadFile(pathIn(dir), kMaxFileBytes);
  if (!text.ok()) {
    // A missing file is not an error: it just means no mutes.
    if (text.error().code() == std::errc::no_such_file_or_directory) return std::vector<Mute>{};
    return text.error();
  }
  Result<std::vector<Mute>> mutes = DecodeMutes(*text);
  // Decode errors are prefixed with the file's path.
  if (!mutes.ok()) return Error::Wrap(pathIn(dir), mutes.error());
  return mutes;
}

Error SaveMutes(sys::FileSystem* fs, const std::string& dir, const std::vector<Mute>& mutes,
                Error* warning) {
  RETURN_IF_ERROR(fs->MakeDirs(dir, kDirMode));
  Result<sys::AtomicFile> file = sys::AtomicFile::Create(dir, kMuteTempPattern, kFileMode, fs);
  if (!file.ok()) return file.error();
  RETURN_IF_ERROR(file->Write(EncodeMutes(mutes)));
  RETURN_IF_ERROR(file->Commit(pathIn(dir)));
  // The folder flush is reported apart: the file is already in place, so the save still succeeds.
  if (warning != nullptr) *warning = file->DirSyncWarning();
  return Error();
}

}  // namespace orvitane::app
