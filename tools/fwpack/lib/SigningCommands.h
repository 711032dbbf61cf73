// fwpack's signing commands: `sign` (re-sign a package, replacing its block),
// `keygen` (an Ed25519 key pair as OpenSSL writes them) and `key-line` (the
// device keys file's line for a public key), and the keys `info` judges with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "package/PackageTrust.h"

namespace fwpack {

extern const char kSignHelp[];
extern const char kKeygenHelp[];
extern const char kKeyLineHelp[];
// The signing options of `build`, for its help.
extern const char kBuildSigningHelp[];
// The options of `info` that judge the signature.
extern const char kInfoKeysHelp[];

// Each returns the exit status: 0 done, 1 failure, 2 bad command line.
int RunSign(const std::vector<std::string>& args);
int RunKeygen(const std::vector<std::string>& args);
int RunKeyLine(const std::vector<std::string>& args);

// Keys for `info`: each --key file (a public or private key in PEM form) as a
// trusted key, and the keys of a device keys file (--keys). Throws BuildError.
TrustedKeys LoadInfoKeys(const std::vector<std::string>& keyFiles,
                         const std::optional<std::string>& keysFile);

} // namespace fwpack
