#pragma once

#include <string>

// The name generator of every parameterised table here: a row is named by its
// `name` member, or, for a parameter without one, by caseNameOf(parameter)
// found next to the parameter's type (a back end, say).
struct CaseName {
    template <class Info> std::string operator()(const Info &info) const
    {
        if constexpr (requires { info.param.name; })
            return std::string(info.param.name);
        else
            return caseNameOf(info.param);
    }
};
