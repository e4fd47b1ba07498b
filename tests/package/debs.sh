# shellcheck shell=bash
# Sourced by the package tests: builds Debian packages and looks into them.
fail() { echo "FAIL: $*"; exit 1; }

# What a device build's library package needs of the device's own packages, as the device
# build of the package tests names it.
device_platform_depends="libdevlog3, libdevsec5 (>= 5.1)"

# debs_build BUILD_DIR SOURCE_DIR CONFIGURE_ARGS...: a Release build with prefix /usr and no
# tests (debs_configure), built whole and packaged by cpack (debs_package).
# It optimises at -O1, not -O3: what is checked of it (metadata, control files, contents,
# search paths, lintian, a consumer's link and calls, the device build's names and calls)
# does not depend on the level, the fortified calls are there from -O1 on, and the build
# takes about half the time. For the same reason it compiles the tool's commands a few files
# at a time.
debs_build() {
  debs_configure "$@"
  cmake --build "$1" -j "${PRODLINE_PACKAGE_TEST_JOBS:-2}" >"$1/build.log" 2>&1 ||
    { cat "$1/build.log"; fail "build"; }
  debs_package "$1"
}
# debs_configure BUILD_DIR SOURCE_DIR CONFIGURE_ARGS...: that build, configured.
debs_configure() {
  local dir=$1 source=$2
  shift 2
  cmake -S "$source" -B "$dir" "$@" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
        -DPRODLINE_TOOL_UNITY_BUILD=ON -DPRODLINE_BUILD_TESTS=OFF >/dev/null
}
# debs_package BUILD_DIR: cpack's packages of a built tree, then debs_found BUILD_DIR.
debs_package() {
  (cd "$1" && cpack -G DEB >"$1/cpack.log" 2>&1) || { cat "$1/cpack.log"; fail "cpack"; }
  debs_found "$1"
}

# debs_found BUILD_DIR: the packages that cpack made in BUILD_DIR; sets arch, multiarch,
# version (the project's) and debian_version (with the Debian revision), and deb PACKAGE
# names its file.
debs_found() {
  local dir=$1
  [ -f "$dir/CPackConfig.cmake" ] || fail "no packaged build in $dir"
  arch=$(cpack_value "$dir" CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  version=$(cpack_value "$dir" CPACK_PACKAGE_VERSION)
  debian_version=$version-$(cpack_value "$dir" CPACK_DEBIAN_PACKAGE_RELEASE)
  debs_dir=$dir
}
cpack_value() { sed -n "s/^set($2 \"\(.*\)\")\$/\1/p" "$1/CPackConfig.cmake"; } # BUILD_DIR VARIABLE
deb() { echo "$debs_dir/${1}_${debian_version}_$arch.deb"; }

field() { dpkg-deb -f "$(deb "$1")" "$2"; } # PACKAGE FIELD
expect_field() { # PACKAGE FIELD PATTERN
  grep -qE -- "$3" <<<"$(field "$1" "$2")" || fail "$1 $2 is '$(field "$1" "$2")', expected /$3/"
}
control() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2"; } # PACKAGE FILE
expect_control() { # PACKAGE FILES...: exactly these control files
  local package=$1 found expected
  shift
  found=$(dpkg-deb --ctrl-tarfile "$(deb "$package")" | tar -t | sed 's|^\./||' | grep -v '^$' | sort)
  expected=$(printf '%s\n' "$@" | sort)
  [ "$found" = "$expected" ] || fail "$package control files: $(tr '\n' ' ' <<<"$found"), expected: $(tr '\n' ' ' <<<"$expected")"
}
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./||' | grep -v -e '/$' -e '^$' | sort; }
expect_contents() { # PACKAGE FILES...: exactly these files, with the copyright, changelog and lintian overrides
  local package=$1 expected
  shift
  expected=$(printf '%s\n' "$@" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.Debian.gz" \
             "usr/share/lintian/overrides/$package" | sort)
  [ "$(contents "$package")" = "$expected" ] ||
    fail "$package holds:"$'\n'"$(contents "$package")"$'\n'"expected:"$'\n'"$expected"
}
# expect_runpath FILE PATHS: the RUNPATH of FILE (under $root), '' for none; never an RPATH.
expect_runpath() {
  local dynamic
  dynamic=$(readelf -d "$root/$1")
  grep -q '(RPATH)' <<<"$dynamic" && fail "$1 has an RPATH"
  local found
  found=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
  [ "$found" = "$2" ] || fail "$1 RUNPATH is '$found', expected '$2'"
}

# lint_packages PACKAGES...: lintian finds no error and no warning, and of the informational
# and pedantic tags only these, which stay on purpose:
# binary-has-unneeded-section, spelling-error-in-binary and hardening-no-fortify-functions,
# and typo-in-manual-page for a word of the library's own (the README's Debian packages
# section says why each stays).
lint_packages() {
  local files=() package
  for package in "$@"; do files+=("$(deb "$package")"); done
  # One run reports every tag with its severity; lintian's own temporary files stay in ours.
  mkdir -p "$debs_dir/lintian-tmp"
  TMPDIR=$debs_dir/lintian-tmp lintian --allow-root --display-info --pedantic "${files[@]}" \
    >"$debs_dir/lintian.log" 2>&1 || true
  rm -rf "$debs_dir/lintian-tmp"
  cat "$debs_dir/lintian.log"
  grep -q '^[EW]: ' "$debs_dir/lintian.log" && fail "lintian errors or warnings"
  # The manual quotes the library's log lines: a "typo" in a page is expected where the same
  # word is one in the library.
  local unexpected
  unexpected=$(awk '$3 == "spelling-error-in-binary" { quoted[$4] = 1 }
                    { tag[NR] = $3; word[NR] = $4 }
                    END { for (i = 1; i <= NR; i++)
                            if (!(tag[i] == "typo-in-manual-page" && word[i] in quoted)) print tag[i] }' \
                   "$debs_dir/lintian.log" |
               grep -vxE 'binary-has-unneeded-section|spelling-error-in-binary|hardening-no-fortify-functions' || true)
  [ -z "$unexpected" ] || fail "lintian tags: $(tr '\n' ' ' <<<"$unexpected")"
}
