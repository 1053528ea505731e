#pragma once

#include <string>
#include <vector>

#include "model/session.hpp"

namespace quinvel::test {

// Each message as its role and its block texts ("assistant text:hi thinking:hm other"):
// what every conversion between the tools must carry over.
std::vector<std::string> role_and_texts(const QuinvelSession& s);

} // namespace quinvel::test
