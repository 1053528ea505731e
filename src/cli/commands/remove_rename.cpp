/*
 * Removes or renames one session by passing the user's id straight to the provider, without
 * listing sessions first. Each command resolves the provider, lets it make the change and confirms
 * only after that succeeded.
 */
#include "cli/commands.hpp"

#include <fmt/format.h>

#include "cli/providers.hpp"
#include "platform/terminal_text.hpp"

namespace quinvel {

Result<void> cmd_remove(const Remove& args, Context& ctx)
{
  const Provider* provider = provider_by_name(ctx.providers, args.provider);
  if (provider == nullptr) {
    return fail("Unknown provider: {}", terminal_text(args.provider));
  }
  QV_TRY(provider->remove_session(ctx.provider_env(), args.session_id));
  ctx.out << fmt::format("Removed session from {}: {}\n", provider->display_name(),
                         terminal_text(args.session_id));
  return {};
}

Result<void> cmd_rename(const Rename& args, Context& ctx)
{
  const Provider* provider = provider_by_name(ctx.providers, args.provider);
  if (provider == nullptr) {
    return fail("Unknown provider: {}", terminal_text(args.provider));
  }
  // The provider receives the title exactly as typed; terminal_text is applied only to the copy in
  // the message.
  QV_TRY(provider->rename_session(ctx.provider_env(), args.session_id, args.new_title));
  ctx.out << fmt::format("Renamed session in {}: {} -> {}\n", provider->display_name(),
                         terminal_text(args.session_id), terminal_text(args.new_title));
  return {};
}

} // namespace quinvel
