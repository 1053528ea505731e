/*
 * Maps roles to their names and back through one table, and fills the meta record for a session
 * that has just been read.
 */
#include "model/session.hpp"

#include <array>

namespace quinvel {

namespace {
// The position is the enumerator's numeric value: Role::tool is 2 and finds "tool". Reordering the
// enum without this table would give wrong names and still compile.
constexpr std::array<std::string_view, 5> k_role_names{"user", "assistant", "tool", "system",
                                                       "developer"};
}

std::string_view role_name(Role r)
{
  return k_role_names[static_cast<std::size_t>(r)];
}

std::optional<Role> role_from_name(std::string_view name)
{
  for (std::size_t i = 0; i < k_role_names.size(); ++i) {
    if (k_role_names[i] == name) {
      return static_cast<Role>(i);
    }
  }
  return std::nullopt;
}

QuinvelMeta make_read_meta(std::string_view provider, std::string source_session_id,
                           UtcTime converted_at)
{
  return QuinvelMeta{
    .version = std::string(k_interchange_version),
    .converted_from = std::string(provider),
    .converted_at = converted_at,
    .quinvel_version = std::string(k_quinvel_version),
    .source_session_id = std::move(source_session_id),
    .source_provider = std::string(provider),
    .converted_by = std::string(k_converted_by),
  };
}

} // namespace quinvel
