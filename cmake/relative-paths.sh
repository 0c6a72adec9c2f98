#!/usr/bin/env bash
# The compiler launcher before ccache for clang: runs the command with every argument that
# names a path below the working (build) folder as the same path relative to it. clang gets
# its precompiled header's options through -Xclang, whose paths the compiler cache leaves
# absolute, so that a fresh clone in another folder missed every unit that uses the header.
here=$PWD/
args=()
for arg in "$@"; do args+=("${arg#"$here"}"); done
exec "${args[@]}"
