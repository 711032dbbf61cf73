// The test-name generator for tables of named cases: each row prints by the
// name it carries (its `name`, `test` or `label` member).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qxtest {

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        const Case& c = row.param;
        if constexpr (requires { c.name; }) {
            return std::string(c.name);
        } else if constexpr (requires { c.test; }) {
            return std::string(c.test);
        } else {
            return std::string(c.label);
        }
    }
};

} // namespace qxtest
