#pragma once

#include <string>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "support/Result.h"

namespace remote::host {

/// The peers this host lets in without asking: a file of endpoint ids, one per line (blank
/// lines and lines starting with '#' are skipped), readable and writable by its owner only.
/// A file that others may read or write is refused, since whoever can write it can let
/// anyone see and control this screen.
class AllowList {
  public:
    /// `$XDG_STATE_HOME/pemu/allowed-peers`, or `$HOME/.local/state/pemu/allowed-peers`.
    /// Fails when neither variable gives an absolute folder.
    [[nodiscard]] static support::Result<std::string> default_path();

    /// Reads the list at `path`; a missing file is an empty list. Fails when the file is not a
    /// regular file of ours with mode 0600 or narrower, its folder is not ours or may be written
    /// by others, the file is too large, or a line is not an endpoint id (the error names it).
    [[nodiscard]] static support::Result<AllowList> load(const std::string& path);

    [[nodiscard]] bool contains(const pemu_endpoint::EndpointId& id) const;
    [[nodiscard]] const std::vector<pemu_endpoint::EndpointId>& ids() const { return m_ids; }

    /// Adds `ids` not yet listed and writes the file atomically with mode 0600, making its
    /// folder (0700) when needed.
    [[nodiscard]] support::Result<void> add_and_save(const std::vector<pemu_endpoint::EndpointId>& ids);

  private:
    explicit AllowList(std::string path) : m_path(std::move(path)) {}

    std::string m_path;
    std::vector<pemu_endpoint::EndpointId> m_ids;
};

} // namespace remote::host
