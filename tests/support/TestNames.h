// The test-name generator for tables of named cases: each row prints by the
// name it carries (its `test` member, else `label`, else `name`).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qxtest {

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        const Case& c = row.param;
        if constexpr (requires { c.test; }) {
            return std::string(c.test);
        } else if constexpr (requires { c.label; }) {
            return std::string(c.label);
        } else {
            return std::string(c.name);
        }
    }
};

} // namespace qxtest
