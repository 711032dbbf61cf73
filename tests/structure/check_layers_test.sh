#!/usr/bin/env bash
# The layer check on small trees: a clean tree passes, and each kind of bad
# include is rejected with a line that names the file and the include.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check_layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A tree with one header per layer, each including the layer below it.
make_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{app,package,flash,nand,archive,ui,resources,platform/host,platform/sim,tools}
    cd "$work/tree"
    echo '#pragma once' >platform/Api.h
    echo '#include "platform/Api.h"' >platform/sim/Chip.h
    printf '#include "platform/Api.h"\n#include "platform/sim/Chip.h"\n' >platform/host/Run.h
    echo '#include "platform/Api.h"' >nand/Fmd.h
    echo '#include "platform/Api.h"' >archive/Zip.h
    echo '#include "platform/Api.h"' >resources/Id.h
    printf '#include "nand/Fmd.h"\n#include "archive/Zip.h"\n' >flash/Map.h
    printf '#include "archive/Zip.h"\n#include "resources/Id.h"\n' >ui/Text.h
    printf '#include "flash/Map.h"\n#include "ui/Text.h"\n#include "nand/Fmd.h"\n' >package/Step.h
    echo '#include "package/Step.h"' >app/Dialog.h
    echo '#include "app/Dialog.h"' >tools/Tool.cpp
    cd - >/dev/null
}

# shellcheck source=tests/structure/expect_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_check.sh"

make_tree
expect pass CleanTree

make_tree
echo '#include "package/Step.h"' >>"$work/tree/flash/Map.h"
expect fail UpwardInclude 'flash/Map.h:3: #include "package/Step.h"'

make_tree
echo '#include "package/Step.h"' >>"$work/tree/ui/Text.h"
expect fail SiblingInclude 'ui/Text.h:3: #include "package/Step.h"'

make_tree
echo '#include "platform/host/Run.h"' >>"$work/tree/ui/Text.h"
expect fail BackEndAboveThePlatform 'ui/Text.h:3: #include "platform/host/Run.h"'

make_tree
echo '#include "platform/host/Run.h"' >>"$work/tree/platform/sim/Chip.h"
expect fail SimulationUsesTheHost 'platform/sim/Chip.h:2: #include "platform/host/Run.h"'

make_tree
echo '#include "Zip.h"' >>"$work/tree/archive/Zip.h"
expect fail RelativeInclude 'archive/Zip.h:2: #include "Zip.h": not a header from the source root'

make_tree
echo '#include "tools/Tool.cpp"' >>"$work/tree/app/Dialog.h"
expect fail ProductIncludesTools 'product code never includes tools/'

make_tree
mkdir -p "$work/tree/extra" && echo '#pragma once' >"$work/tree/extra/X.h"
expect fail UndeclaredFolder 'extra/: a folder of C++ sources that is no declared layer'

make_tree
echo '#include <package/Step.h>' >>"$work/tree/app/Dialog.h"
expect fail AngleBracketsHideTheLayer 'app/Dialog.h:2: #include <package/Step.h>: a project header'

exit "$failed"
