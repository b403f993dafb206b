/*
 * Keeps config.json at one absolute path and turns it into a Config and back. New resolves the
 * path, creates its folder and picks a key path. Load reads the file with a size limit and decodes
 * it over the defaults. It then unseals the password and the push URLs, dropping each one that
 * fails, and normalises the result. Save normalises a copy, seals the password and every push URL,
 * encodes it, and commits it through an AtomicFile in the same folder. Each Load and Save builds
 * its own Sealer from keyPath_ and fs_, so a Store holds only paths.
 */
#include "config/store.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "sys/atomic_file.h"
#include "sys/paths.h"

namespace orvitane::config {

namespace {

namespace fs = std::filesystem;

// The path is made absolute against the working directory and normalised lexically, so
// "a/./b/../c" becomes "<cwd>/a/c". Errors carry the given path and the system's message.
Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(sys::Utf8Path(path), ec);
  if (ec) return Error(fmt::format("{}: {}", path, ec.message()), ec);
  abs = abs.lexically_normal();
  // "dir/" names the same thing as "dir".
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return sys::PathUtf8(abs);
}

}  // namespace

Store::Store(std::string path, std::string keyPath, sys::FileSystem* fs)
    : path_(std::move(path)), keyPath_(std::move(keyPath)), fs_(fs) {}

Result<Store> Store::New(const std::string& path, StoreOptions options) {
  sys::FileSystem* fsys = options.fs != nullptr ? options.fs : sys::DefaultFileSystem();
  std::string p = path;
  if (p.empty()) {
    Result<std::string> dir = sys::UserConfigDir();
    if (!dir.ok()) return Error::Wrap("Konfigurationsverzeichnis", dir.error());
    p = sys::PathUtf8(sys::Utf8Path(*dir) / "Orvitane" / "config.json");
  }
  Result<std::string> abs = absolutePath(p);
  if (!abs.ok()) return abs.error();
  // The folder is created (0700) here, before any load or save, so that Save can place its
  // temporary file beside config.json.
  if (Error err = fsys->MakeDirs(sys::PathUtf8(sys::Utf8Path(*abs).parent_path()), 0700); !err.ok()) {
    return Error::Wrap("Konfigurationsverzeichnis anlegen", err);
  }
  std::string keyPath = options.keyPath;
  if (keyPath.empty()) {
    // Without a key location only the password cannot be stored; the rest works.
    Result<std::string> def = DefaultKeyPath();
    if (def.ok()) keyPath = *def;
  }
  return Store(std::move(abs).value(), std::move(keyPath), fsys);
}

Store::Loaded Store::Load() const {
  // Every early return below hands back the defaults. Only the error field differs between the
  // cases.
  Loaded out{Default(), Error(), false};
  Result<std::string> text = fs_->ReadFile(path_, kMaxFileBytes);
  if (!text.ok()) {
    // A missing file is a first start, so it gives defaults and no error.
    if (text.error().code() != std::errc::no_such_file_or_directory) {
      out.err = Error::Wrap("Konfiguration lesen", text.error());
    }
    return out;
  }
  Config cfg = Default();
  // The file is decoded over the defaults, so keys absent from the file keep their default values.
  if (Error err = DecodeJson(*text, cfg); !err.ok()) {
    out.err = Error::Wrap(fmt::format("Konfiguration {} ist beschädigt", path_), err);
    return out;  // fresh defaults: nothing of the partial decode survives
  }
  const Sealer sealer(keyPath_, fs_);
  std::string& password = cfg.Alerts.MailSettings.Password;
  if (Sealer::IsSealed(password)) {
    Result<std::string> plain = sealer.Unseal(password);
    if (plain.ok()) {
      password = std::move(plain).value();
    } else {
      // The password is cleared rather than kept in sealed form, because Save seals any non-empty
      // password and would otherwise seal the sealed text again.
      password.clear();
      out.secretDropped = true;
      out.err = Error::Wrap(
          fmt::format("gespeichertes Mail-Passwort in {} verworfen, bitte neu eingeben", path_),
          plain.error());
    }
  }
  // Anything else is a password written by hand; the next save seals it. The same holds for
  // push URLs; one that does not open is dropped with its target.
  std::vector<PushTarget> kept;
  // Targets are numbered from 1 in messages, by their place in the file, so the second stored
  // target is "Push-Ziel 2" even when an earlier one was dropped.
  for (size_t i = 0; i < cfg.Alerts.Push.size(); ++i) {
    PushTarget& t = cfg.Alerts.Push[i];
    if (Sealer::IsSealed(t.Url)) {
      Result<std::string> plain = sealer.Unseal(t.Url, kSealPushUrl);
      if (!plain.ok()) {
        out.secretDropped = true;
        // The first dropped secret gives the reason; the password's comes first.
        if (out.err.ok()) {
          out.err = Error::Wrap(fmt::format("gespeichertes Push-Ziel {} in {} verworfen, bitte "
                                            "neu eingeben",
                                            i + 1, path_),
                                plain.error());
        }
        // Skipping the push_back drops the target; the targets after it move up one place.
        continue;
      }
      t.Url = std::move(plain).value();
    }
    kept.push_back(std::move(t));
  }
  cfg.Alerts.Push = std::move(kept);
  cfg.Normalize();
  out.cfg = std::move(cfg);
  return out;
}

Error Store::Save(Config cfg, Error* warning) const {
  // Normalising comes first so that the sealed URLs and password are the normalised ones that Load
  // will give back.
  cfg.Normalize();
  MailConfig& mail = cfg.Alerts.MailSettings;
  mail.ClearPassword = false;
  const Sealer sealer(keyPath_, fs_);
  // An empty password stays empty on disk. Push URLs are sealed without such a check, one by one;
  // the first failure returns before any file is touched.
  if (!mail.Password.empty()) {
    Result<std::string> sealed = sealer.Seal(mail.Password);
    if (!sealed.ok()) return Error::Wrap("Mail-Passwort schützen", sealed.error());
    mail.Password = std::move(sealed).value();
  }
  for (PushTarget& t : cfg.Alerts.Push) {
    Result<std::string> sealed = sealer.Seal(t.Url, kSealPushUrl);
    if (!sealed.ok()) return Error::Wrap("Push-Adresse schützen", sealed.error());
    t.Url = std::move(sealed).value();
  }
  std::string text = EncodeFile(cfg);

  std::string dir = sys::PathUtf8(sys::Utf8Path(path_).parent_path());
  // The temporary file lies in the target's own folder, so the commit's rename stays within one
  // file system.
  Result<sys::AtomicFile> file = sys::AtomicFile::Create(dir, kTempPattern, 0600, fs_);
  if (!file.ok()) return Error::Wrap("temporäre Konfigurationsdatei", file.error());
  RETURN_IF_ERROR(file->Write(text));
  if (Error err = file->Commit(path_); !err.ok()) {
    // Only a failed rename gets the "Konfiguration speichern" prefix; errors from the earlier
    // commit steps pass unchanged.
    if (file->FailedStep() == sys::AtomicFile::Step::kRename) {
      return Error::Wrap("Konfiguration speichern", err);
    }
    return err;
  }
  // This is reached only after a successful commit, so a folder-sync problem is reported as a
  // warning, not as a failed save.
  if (warning != nullptr) *warning = file->DirSyncWarning();
  return Error();
}

}  // namespace orvitane::config
