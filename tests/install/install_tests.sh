#!/usr/bin/env bash
# VARNETT as a user or a packager gets it. Run by CTest, one case a test:
#   install_tests.sh CASE SOURCE_DIR WORK_DIR VERSION INSTALLED_RUN
# Each case builds in a copy of the source tree under WORK_DIR/CASE, with
# the same make targets a user types.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

case_name=$1
source_dir=$2
work_root=$3
version=$4
installed_run=$5
work=$work_root/$case_name
jobs=${JOBS:-4}
deb=$work_root/varnett.deb

fresh_copy() {
    rm -rf "$work"
    mkdir -p "$work"
    copy_source "$source_dir" "$work/src"
}

# The files make install lays out under a prefix, and nothing else.
expected_layout() {
    local prefix=$1
    printf '%s\n' \
        "$prefix/bin/varnett" \
        "$prefix/share/doc/varnett/LICENSE" \
        "$prefix/share/doc/varnett/README.md" \
        "$prefix/share/man/man1/varnett.1"
}

# make install DESTDIR=... [PREFIX=...] lays out exactly the four files with
# their modes, the program being the release build; make uninstall removes
# them and the documentation folder. Once with the default prefix and once
# with another.
case_make_install() {
    fresh_copy
    local stage=$work/stage
    for prefix in "" /opt/varnett; do
        rm -rf "$stage"
        local args=(DESTDIR="$stage" JOBS="$jobs")
        [ -n "$prefix" ] && args+=(PREFIX="$prefix")
        make -C "$work/src" install "${args[@]}" >"$work/install.log" 2>&1 ||
            { cat "$work/install.log"; fail "make install ${args[*]}"; }
        local expect=${prefix:-/usr/local}
        diff <(expected_layout "$expect") <(cd "$stage" && find . -type f | sed 's|^\.||' | sort) ||
            fail "make install ${args[*]} laid out other files than these"
        [ "$(stat -c %a "$stage$expect/bin/varnett")" = 755 ] || fail "the program is not mode 755"
        for f in share/man/man1/varnett.1 share/doc/varnett/README.md share/doc/varnett/LICENSE; do
            [ "$(stat -c %a "$stage$expect/$f")" = 644 ] || fail "$f is not mode 644"
        done
        grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/src/build/release/CMakeCache.txt" ||
            fail "the installed program is not the release build"
        cmp -s "$stage$expect/bin/varnett" "$work/src/build/release/bin/varnett" ||
            fail "the installed program is not the one of build/release"
        grep -q "MIT License" "$stage$expect/share/doc/varnett/LICENSE" || fail "LICENSE is not MIT"

        make -C "$work/src" uninstall >"$work/uninstall.log" 2>&1 ||
            { cat "$work/uninstall.log"; fail "make uninstall after ${args[*]}"; }
        local left
        left=$(cd "$stage" && find . -type f)
        [ -z "$left" ] || fail "make uninstall left: $left"
        [ ! -e "$stage$expect/share/doc/varnett" ] || fail "make uninstall left share/doc/varnett"
    done
    # Nothing installed: uninstall says so and fails instead of guessing.
    if make -C "$work/src" uninstall >"$work/uninstall.log" 2>&1; then
        fail "make uninstall with nothing installed succeeded"
    fi
    grep -q "Nothing to uninstall" "$work/uninstall.log" || fail "no clear message from uninstall"
}

control_field() {
    dpkg-deb -f "$deb" "$1"
}

# make package gives a .deb of the release build with the control fields a
# packager expects, dependencies computed from the program's libraries, and
# Debian's layout of the same files.
case_make_package() {
    command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
    rm -f "$deb"
    command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (dpkg-dev) is not installed"
    fresh_copy
    make -C "$work/src" package JOBS="$jobs" >"$work/package.log" 2>&1 ||
        { cat "$work/package.log"; fail "make package"; }
    local built
    built=$(ls "$work/src/build/release/"varnett_*.deb)
    [ "$(basename "$built")" = "varnett_${version}_$(dpkg --print-architecture).deb" ] ||
        fail "the package is named $(basename "$built")"
    cp "$built" "$deb"

    [ "$(control_field Package)" = varnett ] || fail "Package: $(control_field Package)"
    [ "$(control_field Version)" = "$version" ] || fail "Version: $(control_field Version)"
    [ "$(control_field Section)" = text ] || fail "Section: $(control_field Section)"
    [[ "$(control_field Maintainer)" == "The VARNETT developers <"*@*">" ]] ||
        fail "Maintainer: $(control_field Maintainer)"
    [ -n "$(control_field Description)" ] || fail "no Description"

    # Every library the program links comes from a package named in Depends,
    # and each of them is installed here at a version that satisfies it.
    local depends names
    depends=$(control_field Depends)
    [ -n "$depends" ] || fail "no Depends"
    names=$(echo "$depends" | tr ',' '\n' | sed 's/(.*//; s/ //g')
    for lib in $(ldd "$work/src/build/release/bin/varnett" | awk '/=>/ { print $3 }'); do
        local owner
        owner=$(dpkg -S "$lib" 2>/dev/null | head -1 | cut -d: -f1) || true
        [ -n "$owner" ] || owner=$(dpkg -S "$(readlink -f "$lib")" | head -1 | cut -d: -f1)
        echo "$names" | grep -qx "$owner" || fail "Depends ($depends) does not name $owner ($lib)"
    done
    while read -r name op want; do
        local have
        have=$(dpkg-query -W -f '${Version}' "$name" 2>/dev/null) || fail "$name is not installed"
        if [ -n "$op" ]; then
            dpkg --compare-versions "$have" "$op" "$want" || fail "$name $have is not $op $want"
        fi
    done < <(echo "$depends" | tr ',' '\n' | tr -d '()')

    diff <(printf '%s\n' ./usr/bin/varnett ./usr/share/doc/varnett/README.md \
        ./usr/share/doc/varnett/changelog.gz ./usr/share/doc/varnett/copyright \
        ./usr/share/man/man1/varnett.1.gz) \
        <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort) ||
        fail "the package holds other files than these"
    dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$2 != "root/root" { exit 1 }' ||
        fail "files in the package are not owned by root"
}

# The package installed by dpkg into a scratch root: the installed program
# passes the opening in a terminal and quits, man finds its page, and dpkg
# removes every file again.
case_installed_package() {
    command -v dpkg >/dev/null || skip "dpkg is not installed"
    command -v tmux >/dev/null || fail "tmux is not installed"
    [ -f "$deb" ] || skip "no package: the make_package test was skipped"
    rm -rf "$work"
    local root=$work/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    # The scratch root has no libc package of its own; the system's serves.
    local dpkg_root=(dpkg --root="$root" --log=/dev/null --force-not-root --force-depends)
    "${dpkg_root[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}' varnett)" = \
        "install ok installed" ] || fail "dpkg does not list varnett as installed"
    [ -x "$root/usr/bin/varnett" ] || fail "no /usr/bin/varnett in the root"

    run_and_quit "cd '$work' && '$root/usr/bin/varnett'"

    if command -v man >/dev/null; then
        local page
        page=$(man -M "$root/usr/share/man" -w varnett) || fail "man does not find varnett"
        [ "$page" = "$root/usr/share/man/man1/varnett.1.gz" ] || fail "man found $page"
        MANWIDTH=80 man -M "$root/usr/share/man" varnett 2>"$work/man.err" | grep -q "EXIT STATUS" ||
            fail "man varnett shows no page"
        [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man varnett warned"; }
    fi

    "${dpkg_root[@]}" -r varnett >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
    local left
    left=$(find "$root/usr" -type f 2>/dev/null || true)
    [ -z "$left" ] || fail "dpkg -r left: $left"
}

# lintian finds no error in the package. Its warnings and notes are shown.
case_lintian() {
    command -v lintian >/dev/null || skip "lintian is not installed"
    [ -f "$deb" ] || skip "no package: the make_package test was skipped"
    lintian --fail-on error --display-info "$deb" 2>&1 | grep -v "running with root privileges" ||
        true
    lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
}

# On a machine without GoogleTest make run builds and starts the program,
# and make test says in one line what to install.
case_without_googletest() {
    command -v tmux >/dev/null || fail "tmux is not installed"
    fresh_copy
    local no_gtest=CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    make -C "$work/src" build "$no_gtest" JOBS="$jobs" >"$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "make build without GoogleTest"; }
    grep -q "GoogleTest not found" "$work/build.log" || fail "the configure did not say it skips the tests"
    run_and_quit "make -s -C '$work/src' run $no_gtest JOBS=$jobs"
    [ ! -e "$work/src/build/dev/tests" ] || fail "tests were configured without GoogleTest"

    if make -C "$work/src" test "$no_gtest" >"$work/test.out" 2>"$work/test.err"; then
        fail "make test without GoogleTest succeeded"
    fi
    local first
    first=$(head -1 "$work/test.err")
    [ "$first" = "make test needs GoogleTest: apt-get install libgtest-dev" ] ||
        { cat "$work/test.err"; fail "make test said: $first"; }
    # The rest is make's own note that the step failed, no CMake trace.
    ! grep -q "CMake" "$work/test.err" "$work/test.out" || fail "make test printed CMake output"
}

# The command started in tmux, through the opening to the form and ended
# there with /Q and status 0, by the end-to-end tests' own driver.
run_and_quit() {
    VARNETT_RUN_COMMAND=$1 "$installed_run" >"$work/run.log" 2>&1 ||
        { cat "$work/run.log"; fail "the run in tmux: $1"; }
}

"case_$case_name"
