// What `fwpack info` shows of a package's signature block: the manifest, the
// signers' key identifiers, whether each hash matches the bytes, the keys file
// the package carries, and with keys given whether a device holding them
// would install the package.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "package/PackageSignature.h"
#include "package/PackageTrust.h"
#include "tools/common/PackageFile.h"

namespace fwpack {

struct SignatureReport {
    BlockStatus status = BlockStatus::Absent;
    SignatureBlock block;
    uint64_t bytesAfterData = 0;                   // the file's bytes after the archives
    std::array<bool, kPackagePartCount> matches{}; // per PackagePart
    CarriedKeys carried;
    std::optional<TrustVerdict> verdict; // only with keys

    bool HashesMatch() const;
    // An unsigned package, or a block whose hashes and carried keys are sound.
    bool Sound() const;
    // With keys: a device holding them installs the package.
    bool Installs() const { return verdict && verdict->Accepted(); }
};

// The block found as the device finds it (ParseBlockAfterData) and the parts
// read as it reads them, never the whole file. `keys` null: no verdict. A
// device that has installed nothing signed yet (stored security version 0) is
// assumed.
SignatureReport InspectSignature(tools::PackageBytes& package, const TrustedKeys* keys);
// The same for a package in memory.
SignatureReport InspectSignature(std::span<const uint8_t> package, const TrustedKeys* keys);
std::string FormatSignatureReport(const SignatureReport& report);

} // namespace fwpack
