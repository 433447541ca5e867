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

# The README's screenshots, as they are installed beside it: docs/NAME.png.
screenshots() {
    (cd "$source_dir" && ls docs/*.png)
}

# The files make install lays out under a prefix, and nothing else.
expected_layout() {
    local prefix=$1
    {
        printf '%s\n' \
            "$prefix/bin/varnett" \
            "$prefix/share/doc/varnett/LICENSE" \
            "$prefix/share/doc/varnett/README.md" \
            "$prefix/share/man/man1/varnett.1"
        screenshots | sed "s|^|$prefix/share/doc/varnett/|"
    } | sort
}

# The program needs the C library alone.
needs_libc_alone() {
    local program=$1 needed
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ "$needed" = libc.so.6 ] || fail "$program needs more than libc.so.6: $(echo $needed)"
}

# Every picture the README shows is there beside it, under the same name.
readme_pictures_resolve() {
    local doc_dir=$1 picture
    local pictures
    pictures=$(grep -o '](docs/[^)]*\.png)' "$doc_dir/README.md" | sed 's/^](//; s/)$//' | sort -u)
    [ -n "$pictures" ] || fail "the installed README shows no picture"
    for picture in $pictures; do
        [ -f "$doc_dir/$picture" ] || fail "the installed README shows $picture, not installed"
    done
}

# make install DESTDIR=... [PREFIX=...] lays out exactly the program, the
# manual page, the README with its screenshots and the licence, with their
# modes, the program being the release build and needing only the C
# library; make uninstall removes them and every folder the install
# created, and leaves a folder that was there before. Once with the default
# prefix and once with another.
case_make_install() {
    fresh_copy
    local stage=$work/stage
    for prefix in "" /opt/varnett; do
        rm -rf "$stage"
        # Under the other prefix a folder is there before the install.
        [ -n "$prefix" ] && mkdir -p "$stage/opt"
        local args=(DESTDIR="$stage" JOBS="$jobs")
        [ -n "$prefix" ] && args+=(PREFIX="$prefix")
        make -C "$work/src" install "${args[@]}" >"$work/install.log" 2>&1 ||
            { cat "$work/install.log"; fail "make install ${args[*]}"; }
        local expect=${prefix:-/usr/local}
        diff <(expected_layout "$expect") <(cd "$stage" && find . -type f | sed 's|^\.||' | sort) ||
            fail "make install ${args[*]} laid out other files than these"
        [ "$(stat -c %a "$stage$expect/bin/varnett")" = 755 ] || fail "the program is not mode 755"
        for f in share/man/man1/varnett.1 share/doc/varnett/README.md share/doc/varnett/LICENSE \
            $(screenshots | sed 's|^|share/doc/varnett/|'); do
            [ "$(stat -c %a "$stage$expect/$f")" = 644 ] || fail "$f is not mode 644"
        done
        needs_libc_alone "$stage$expect/bin/varnett"
        readme_pictures_resolve "$stage$expect/share/doc/varnett"
        grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/src/build/release/CMakeCache.txt" ||
            fail "the installed program is not the release build"
        cmp -s "$stage$expect/bin/varnett" "$work/src/build/release/bin/varnett" ||
            fail "the installed program is not the one of build/release"
        grep -q "MIT License" "$stage$expect/share/doc/varnett/LICENSE" || fail "LICENSE is not MIT"

        make -C "$work/src" uninstall >"$work/uninstall.log" 2>&1 ||
            { cat "$work/uninstall.log"; fail "make uninstall after ${args[*]}"; }
        local left
        left=$(find "$stage" -type f 2>/dev/null || true)
        [ -z "$left" ] || fail "make uninstall left: $left"
        [ ! -e "$stage$expect/share/doc/varnett" ] || fail "make uninstall left share/doc/varnett"
        if [ -n "$prefix" ]; then
            [ -d "$stage/opt" ] || fail "make uninstall removed a folder that was there before"
            left=$(cd "$stage" && find . -mindepth 1 ! -path ./opt)
            [ -z "$left" ] || fail "make uninstall left folders: $left"
        else
            [ ! -e "$stage" ] || fail "make uninstall left folders: $(cd "$stage" && find .)"
        fi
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
    # The program needs the C library alone, and so the package libc6 alone.
    [[ "$depends" =~ ^libc6(\ \([^\)]*\))?$ ]] || fail "Depends is more than libc6: $depends"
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

    diff <({
        printf '%s\n' ./usr/bin/varnett ./usr/share/doc/varnett/README.md \
            ./usr/share/doc/varnett/changelog.gz ./usr/share/doc/varnett/copyright \
            ./usr/share/man/man1/varnett.1.gz
        screenshots | sed 's|^|./usr/share/doc/varnett/|'
    } | sort) <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort) ||
        fail "the package holds other files than these"
    mkdir -p "$work/unpacked"
    dpkg-deb -x "$deb" "$work/unpacked"
    needs_libc_alone "$work/unpacked/usr/bin/varnett"
    readme_pictures_resolve "$work/unpacked/usr/share/doc/varnett"
    dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$2 != "root/root" { exit 1 }' ||
        fail "files in the package are not owned by root"
}

# The time stamps in a package, in UTC: those of its members (as ar lists
# them, "Dec 23 12:00 2026") and those of the files in its control and data
# archives (as tar does, "2026-12-23 12:00:00").
package_times() {
    local package=$1 member
    TZ=UTC0 ar tv "$package" | awk '{ print $4, $5, $6, $7 }'
    for member in control data; do
        local archive
        archive=$(ar t "$package" | grep "^$member\.tar")
        ar p "$package" "$archive" | TZ=UTC0 tar -tv --full-time -f - | awk '{ print $4, $5 }'
    done
}

# Whether every time stamp in the package is this one (seconds since the
# epoch); prints those that are not.
all_times_are() {
    local package=$1 seconds=$2
    ! package_times "$package" | grep -v -x -F -e "$(TZ=UTC0 date -d "@$seconds" '+%F %T')" \
        -e "$(TZ=UTC0 date -d "@$seconds" '+%b %-d %H:%M %Y')"
}

# The same source built again, in a copy at another path, gives the same
# package byte for byte; every time stamp in it is the date of the Debian
# changelog's last entry, or SOURCE_DATE_EPOCH where the caller sets it.
case_reproducible_package() {
    [ -f "$deb" ] || skip "no package: the make_package test was skipped"
    rm -rf "$work"
    mkdir -p "$work"
    copy_source "$source_dir" "$work/another/path/src"
    local src=$work/another/path/src
    env -u SOURCE_DATE_EPOCH make -C "$src" package JOBS="$jobs" >"$work/package.log" 2>&1 ||
        { cat "$work/package.log"; fail "make package"; }
    local again
    again=$(ls "$src/build/release/"varnett_*.deb)
    cmp "$deb" "$again" || fail "a second build of the package differs from the first"

    local changelog_time
    changelog_time=$(date -d "$(sed -n 's/^ -- .*>  //p' "$src/packaging/debian/changelog" |
        head -1)" +%s)
    all_times_are "$again" "$changelog_time" ||
        fail "time stamps in the package (above) that are not the changelog's date"

    local epoch=1700000000
    SOURCE_DATE_EPOCH=$epoch make -C "$src" package JOBS="$jobs" >"$work/package.log" 2>&1 ||
        { cat "$work/package.log"; fail "make package with SOURCE_DATE_EPOCH"; }
    all_times_are "$again" "$epoch" ||
        fail "time stamps in the package (above) that are not SOURCE_DATE_EPOCH"
}

# A packager's build: the distribution's flags in CXXFLAGS, here its checked
# buffer functions at level 3, its own optimisation level (in CFLAGS too, for
# the benchmark's C) and a warning this source does not build with, and a
# definition in CPPFLAGS. make release
# succeeds: warnings do not fail it, the level is the packager's, not
# redefined, and no flag of the build type comes after theirs, so their -O1
# is the one that counts in every compile.
case_packager_flags() {
    fresh_copy
    CXXFLAGS="-D_FORTIFY_SOURCE=3 -O1 -Wconversion" CFLAGS="-O1" \
        CPPFLAGS="-DVARNETT_PACKAGER_CPPFLAGS" make -C "$work/src" release JOBS="$jobs" >"$work/release.log" 2>&1 ||
        { cat "$work/release.log"; fail "make release with CXXFLAGS"; }
    local commands=$work/src/build/release/compile_commands.json
    grep -q -- "-D_FORTIFY_SOURCE=3" "$commands" || fail "the packager's CXXFLAGS were not used"
    local compiles
    compiles=$(grep '"command":' "$commands")
    [ -n "$compiles" ] || fail "no compile commands in $commands"
    while read -r command; do
        [[ "$command" == *" -DVARNETT_PACKAGER_CPPFLAGS "* ]] ||
            fail "the packager's CPPFLAGS were not used: $command"
        [ "$(grep -o -e ' -O[^ ]*' <<<"$command" | tail -1)" = " -O1" ] ||
            fail "a level of the build type's after the packager's -O1: $command"
    done <<<"$compiles"
    ! grep -q -- "-D_FORTIFY_SOURCE=2" "$commands" || fail "the packager's _FORTIFY_SOURCE was redefined"
    ! grep -q -- "-Werror" "$commands" || fail "a packager's build fails on warnings"
    grep -q -- "-fstack-protector-strong" "$commands" || fail "the release build lost its hardening"
    needs_libc_alone "$work/src/build/release/bin/varnett"
}

# make dist gives a source tarball of the tree as a fresh clone has it, no
# build folder in it, from which make release builds the program.
case_source_tarball() {
    command -v tar >/dev/null || skip "tar is not installed"
    fresh_copy
    make -C "$work/src" dist JOBS="$jobs" >"$work/dist.log" 2>&1 ||
        { cat "$work/dist.log"; fail "make dist"; }
    local tarball=$work/src/build/release/varnett-$version.tar.gz
    [ -f "$tarball" ] || fail "make dist made no $(basename "$tarball")"
    diff <(cd "$work/src" && find . -path ./build -prune -o -type f -print | sed 's|^\./||' | sort) \
        <(tar -tzf "$tarball" | grep -v '/$' | sed "s|^varnett-$version/||" | sort) ||
        fail "the tarball holds other files than the tree (above)"
    mkdir -p "$work/unpacked"
    tar -C "$work/unpacked" -xzf "$tarball"
    make -C "$work/unpacked/varnett-$version" release JOBS="$jobs" >"$work/release.log" 2>&1 ||
        { cat "$work/release.log"; fail "make release in the unpacked tarball"; }
    [ -x "$work/unpacked/varnett-$version/build/release/bin/varnett" ] ||
        fail "make release in the unpacked tarball built no program"
}

# make run on a fresh clone builds the program alone, not the tests, and
# starts it.
case_make_run() {
    command -v tmux >/dev/null || fail "tmux is not installed"
    fresh_copy
    run_and_quit "make -s -C '$work/src' run JOBS=$jobs"
    local build=$work/src/build/dev
    [ -x "$build/bin/varnett" ] || fail "make run built no program"
    local built
    built=$(cd "$build" && find . -name '*.a' -o -name '*_tests' -type f | sort)
    [ -z "$built" ] || fail "make run built more than the program: $(echo $built)"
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
    # dpkg looks for ldconfig and start-stop-daemon on PATH, and an ordinary
    # user's PATH has no sbin folders.
    local dpkg_root=(env PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
        dpkg --root="$root" --log=/dev/null --force-not-root --force-depends)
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
    # lintian leaves files of its own in TMPDIR (mldbm-elf-*): a folder of
    # the test's own, and its cache in a HOME of the test's own.
    rm -rf "$work"
    mkdir -p "$work/tmp" "$work/home"
    local lintian=(env TMPDIR="$work/tmp" HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache"
        lintian --fail-on error)
    "${lintian[@]}" --display-info "$deb" 2>&1 | grep -v "running with root privileges" || true
    "${lintian[@]}" "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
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
