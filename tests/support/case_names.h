// Names for parameterised cases, made from each case's `what` description: test names may only
// hold letters, digits and "_".
#pragma once

#include <cctype>
#include <string>

namespace testing_support {

struct CaseNameFromWhat {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    }
};

}  // namespace testing_support
