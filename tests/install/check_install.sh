#!/bin/sh
# Installs the build into a fresh prefix, checks what was installed and builds two small C
# programs against it: one with pkg-config, one with find_package().
set -eu
[ $# -ge 10 ] || { echo "usage: $0 CMAKE GENERATOR PKG_CONFIG NM READELF CC BUILD_DIR SOURCE_DIR VERSION LIBDIR [SANITIZER_FLAGS...]" >&2; exit 2; }
cmake=$1 generator=$2 pkg_config=$3 nm=$4 readelf=$5 cc=$6 build=$7 here=$8 version=$9
shift 9
libdir=$1
shift
sanitize="$*"  # the consumers of a sanitizer build must load the same runtime

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

# Installing writes nothing into the build tree but the manifest CMake itself keeps there.
touch "$work/stamp"
sleep 1
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
written=$(find "$build" -maxdepth 1 -type f -newer "$work/stamp" ! -name 'install_manifest*.txt')
[ -z "$written" ] || fail "installing wrote into the build tree: $written"

lib=$prefix/$libdir/libostrelvarne.so
for f in "$prefix/include/ostrelvarne.h" "$prefix/include/ostrelvarne_version.h" "$prefix/bin/varne" \
         "$lib.$version" "$prefix/$libdir/pkgconfig/ostrelvarne.pc" \
         "$prefix/$libdir/cmake/ostrelvarne/ostrelvarneConfig.cmake"; do
    [ -f "$f" ] || fail "$f is not installed"
done
major=${version%%.*}
[ "$(readlink "$lib")" = "libostrelvarne.so.$major" ] || fail "libostrelvarne.so does not link to the soname"
[ "$(readlink "$lib.$major")" = "libostrelvarne.so.$version" ] || fail "the soname does not link to the library"
"$readelf" -d "$lib" | grep -q "SONAME.*\[libostrelvarne.so.$major\]" || fail "soname"

# Exactly the three functions are exported, and nothing keeps the library loaded after dlclose().
exports=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "varne_convert varne_free varne_last_error " ] || fail "exported symbols: $exports"
if "$readelf" --dyn-syms -W "$lib" | grep -q UNIQUE; then fail "STB_GNU_UNIQUE symbols are exported"; fi
"$cc" $sanitize -o "$work/unload" "$here/unload.c" -ldl
"$work/unload" "$lib" || fail "dlclose"

expected="$version <p>Hello, <em>world</em>.</p>"

# pkg-config, with the run-time path.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$("$pkg_config" --modversion ostrelvarne)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" $sanitize -o "$work/by_pkg_config" "$here/consumer/consumer.c" \
    $("$pkg_config" --cflags --libs ostrelvarne) -Wl,-rpath,"$("$pkg_config" --variable=libdir ostrelvarne)"
[ "$("$work/by_pkg_config")" = "$expected" ] || fail "the pkg-config consumer printed $("$work/by_pkg_config")"

# A second prefix gets a package of its own: each pkg-config file names the prefix it is under.
"$cmake" --install "$build" --prefix "$work/other" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for p in "$prefix" "$work/other"; do
    named=$(PKG_CONFIG_PATH="$p/$libdir/pkgconfig" "$pkg_config" --variable=prefix ostrelvarne)
    [ "$(cd "$named" && pwd -P)" = "$(cd "$p" && pwd -P)" ] || fail "the pkg-config file under $p names $named"
done

# find_package(ostrelvarne).
"$cmake" -S "$here/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$sanitize" >"$work/consumer.log" 2>&1 \
    || { cat "$work/consumer.log"; fail "find_package"; }
"$cmake" --build "$work/consumer" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer build"; }
[ "$("$work/consumer/consumer")" = "$expected" ] || fail "the find_package consumer printed $("$work/consumer/consumer")"

# The installed driver finds the installed library.
[ "$("$prefix/bin/varne" --version)" = "varne $version" ] || fail "varne --version printed $("$prefix/bin/varne" --version)"
echo "installed and linked both ways"
