#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack and checks it: the
# control fields, the maintainer script, every file with its mode and owner,
# nothing else shipped, the desktop entries valid, the plug-in exporting only
# its entry points, and the programs running from where they are installed.
# Usage: check_package.sh BUILD_TREE WORK_FOLDER
set -uo pipefail
build=${1:?usage: check_package.sh BUILD_TREE WORK_FOLDER}
work=${2:?usage: check_package.sh BUILD_TREE WORK_FOLDER}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
# gzip: the sanitizer build's programs are large, and the check is about the contents.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
  >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not make the package"
  exit 1
fi
rm -rf "$work/_CPack_Packages"
deb=$(ls "$work"/quorvel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no quorvel_*.deb in $work"; exit 1; }
echo "package: $deb"

info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quorvel ] || fail "Package is '$(field Package)'"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Depends)" == *libc6* ]] ||
  fail "Depends has no libc6 (shared-library dependencies missing): $(field Depends)"
[[ "$(field Depends)" == *xdg-utils* ]] || fail "Depends has no xdg-utils: $(field Depends)"
grep -q ' prerm ' <<<"$info" || fail "no prerm in: $info"

# The maintainer script: executable, root's, and it calls the plug-in's front end.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf -)
grep -Eq '^-rwxr-xr-x root/root .* \./prerm$' <<<"$control" || fail "prerm is not root's 0755: $control"
prerm=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./prerm)
grep -qx 'installer=/usr/lib/quorvel/quorvel-installer' <<<"$prerm" && grep -q '"$installer" remove' <<<"$prerm" &&
  grep -q '"$installer" close' <<<"$prerm" || fail "prerm does not run the installer front end: $prerm"

# Every file, its mode and owner; and nothing that is not listed.
expected=(
  "-rwxr-xr-x ./usr/lib/quorvel/quorvel"
  "-rwxr-xr-x ./usr/lib/quorvel/quorvel-share-folder"
  "-rwxr-xr-x ./usr/lib/quorvel/quorvel-installer"
  "-rw-r--r-- ./usr/lib/quorvel/libpravinst.so"
  "-rw-r--r-- ./usr/lib/quorvel/ca-cert.pem"
  "-rw-r--r-- ./usr/lib/quorvel/cert.pem"
  "-rw-r--r-- ./usr/lib/quorvel/key1.pem"
  "-rw-r--r-- ./usr/lib/quorvel/favicon.ico"
  "-rw-r--r-- ./usr/lib/quorvel/quorvel48.png"
  "-rw-r--r-- ./usr/lib/quorvel/network.html"
  "lrwxrwxrwx ./usr/bin/quorvel -> ../lib/quorvel/quorvel"
  "lrwxrwxrwx ./usr/bin/quorvel-share-folder -> ../lib/quorvel/quorvel-share-folder"
  "-rw-r--r-- ./usr/share/applications/quorvel.desktop"
  "-rw-r--r-- ./usr/share/applications/quorvel-share-folder.desktop"
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/quorvel.svg"
  "-rw-r--r-- ./usr/share/quorvel/quorvel.desktop"
  "-rw-r--r-- ./usr/share/kio/servicemenus/quorvel-add-from-me.desktop"
  "-rw-r--r-- ./usr/share/nautilus-python/extensions/quorvel_add_from_me.py"
  "-rw-r--r-- ./usr/share/nemo-python/extensions/quorvel_add_from_me.py"
)
contents=$(dpkg-deb --contents "$deb")
listed=$(awk '$1 !~ /^d/ {
  owner = $2; line = $1; for (i = 6; i <= NF; i++) line = line " " $i; print owner " " line
}' <<<"$contents")
for entry in "${expected[@]}"; do
  grep -qxF "root/root $entry" <<<"$listed" || fail "missing or wrong: $entry"
done
while read -r owner mode path rest; do
  [ -n "$path" ] || continue
  found=0
  for entry in "${expected[@]}"; do
    if [ "$mode $path${rest:+ $rest}" = "$entry" ]; then found=1; fi
  done
  [ "$found" = 1 ] || fail "not expected in the package: $owner $mode $path $rest"
done <<<"$listed"
awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print "FAIL: folder " $0; bad = 1 } END { exit bad }' \
  <<<"$contents" || failures=$((failures + 1))

# The files as installed.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for entry in "$root"/usr/share/applications/*.desktop "$root"/usr/share/kio/servicemenus/*.desktop \
             "$root"/usr/share/quorvel/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
done
grep -qx 'Exec=quorvel-share-folder %F' "$root/usr/share/applications/quorvel-share-folder.desktop" ||
  fail "the folder entry does not pass the folders as its field code expands"
exports=$(nm -D --defined-only "$root/usr/lib/quorvel/libpravinst.so" | awk '$2 == "T" { print $3 }' | sort |
  tr '\n' ' ')
[ "$exports" = "AdvancedEntry EntryPoint11 EntryPoint3 " ] || fail "the plug-in exports: $exports"
/usr/bin/python3 -m py_compile "$root/usr/share/nautilus-python/extensions/quorvel_add_from_me.py" ||
  fail "the file-manager extension does not compile"
# The front end finds the plug-in beside it: a wrong command line is its own answer (64), not the loader's.
"$root/usr/lib/quorvel/quorvel-installer" >/dev/null 2>&1
[ $? -eq 64 ] || fail "the installed front end does not run"
# The file managers' command finds the client beside it: with no folder it answers its usage (64).
"$root/usr/bin/quorvel-share-folder" >/dev/null 2>&1
[ $? -eq 64 ] || fail "the installed quorvel-share-folder does not find the client beside it"

rm -rf "$root" "$deb"
if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "package: all checks passed"
