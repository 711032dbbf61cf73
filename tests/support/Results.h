// Checks of results that carry an error (platform/ErrorOr.h).
#pragma once

#include <string>

#include "platform/ErrorOr.h"

namespace qxtest {

// The message of a failed result, or "" when it holds a value: a check that a
// call failed for the right reason shows an unexpected success as "".
template <typename T> std::string ErrorOf(const platform::ErrorOr<T>& result) {
    return result ? std::string() : result.ErrorMessage();
}

} // namespace qxtest
