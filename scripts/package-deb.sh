#!/usr/bin/env bash
# Builds the Release program with Debian's hardening flags and packs it, with its systemd
# units, manual page and start-menu entry, into build/packages/orvitane_<version>_amd64.deb.
# The package sources are in packaging/debian; the version is the one CMakeLists.txt sets.
# Prints the package's path on stdout; the build talks on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2
./scripts/deps.sh --package
src=packaging/debian
build=build/package
out=build/packages

# Debian's build flags (fortify, stack protector, relro and bind-now, as a Debian package gets);
# no -g, the program is stripped anyway. Its own build folder, so these flags never mix with
# the other Release builds.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all" DEB_CXXFLAGS_MAINT_STRIP="-g"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVITANE_TESTS=OFF \
        -DORVITANE_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target orvitane

# The version the banner shows, from the header CMake generated.
version=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$build/generated/common/version.h")
[ -n "$version" ] || { echo "no version in $build/generated/common/version.h" >&2; exit 1; }
logged=$(dpkg-parsechangelog -l "$src/changelog" -S Version)
if [ "$logged" != "$version" ]; then
  echo "$src/changelog ends at $logged, CMakeLists.txt says $version: add an entry for it" >&2
  exit 1
fi

# dpkg-shlibdeps and dpkg-gencontrol work on a debian/ folder with the package's tree in it.
work=$build/deb
root=$work/debian/orvitane
rm -rf "$work"
mkdir -p "$work/debian"
cp "$src/control" "$src/changelog" "$work/debian/"
umask 022
install -D -m 0755 "$build/orvitane" "$root/usr/bin/orvitane"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/orvitane"
install -D -m 0644 "$src/orvitane.service" "$root/usr/lib/systemd/system/orvitane.service"
install -D -m 0644 "$src/orvitane.user.service" "$root/usr/lib/systemd/user/orvitane.service"
install -D -m 0755 "$src/orvitane-open" "$root/usr/libexec/orvitane/orvitane-open"
install -D -m 0644 "$src/orvitane.desktop" "$root/usr/share/applications/orvitane.desktop"
install -d -m 0755 "$root/usr/share/man/man1" "$root/usr/share/doc/orvitane"
gzip -9n -c "$src/orvitane.1" >"$root/usr/share/man/man1/orvitane.1.gz"
install -m 0644 "$src/copyright" "$root/usr/share/doc/orvitane/copyright"
# A native package: its changelog is changelog.gz (Debian Policy 12.7).
gzip -9n -c "$src/changelog" >"$root/usr/share/doc/orvitane/changelog.gz"
install -d -m 0755 "$root/DEBIAN"
install -m 0755 "$src/postinst" "$src/prerm" "$src/postrm" "$root/DEBIAN/"

# The shared libraries' packages, found by dpkg-shlibdeps; Installed-Size and the version are
# filled in by dpkg-gencontrol.
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/orvitane.substvars debian/orvitane/usr/bin/orvitane
  dpkg-gencontrol -porvitane -v"$version" -Tdebian/orvitane.substvars -Pdebian/orvitane
  cd debian/orvitane
  find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums
  chmod 0644 DEBIAN/md5sums
)
mkdir -p "$out"
# Only the newest, so that orvitane_*_amd64.deb names one package.
rm -f "$out"/orvitane_*_amd64.deb
deb=$out/orvitane_${version}_amd64.deb
# Every file root's, without fakeroot; the files' times no later than the changelog's entry.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/changelog" -S Timestamp) \
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb" >&3
