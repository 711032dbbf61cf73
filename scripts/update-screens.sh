#!/usr/bin/env bash
# Draws the reference pictures of the upgrader's five screens anew
# (tests/fixtures/screens, which tests/app/ReferenceScreensTest.cpp compares
# pixel for pixel): builds build/ and runs the comparison with
# QX_UPDATE_SCREENS=1. Review the pictures (git diff) before committing them.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
QX_UPDATE_SCREENS=1 build/tests/tests_app --gtest_filter='Screens/ReferenceScreens.*' \
    --gtest_brief=1 | grep '^wrote '
git status --short tests/fixtures/screens
