#pragma once

// The host's own channels made during one request, whoever asked for them:
// the host's protocol handlers record every channel they make, so the host
// knows its channel behind any wrapper without asking the wrapper (which
// may or may not pass unknown interface identifiers on to what it wraps).
//
// Holds a reference to each channel until clear(), which the host calls at
// the end of every request, so no channel outlives the request because of it.
//
// Thread safety: main thread only.

#include <vector>

#include "host/HostChannel.h"
#include "xpcom/nsCOMPtr.h"

namespace quarl_host {

class ChannelRecorder {
  public:
    void record(HostChannel* channel) { channels_.emplace_back(channel); }
    // The channel made last, or null when none was made since clear().
    HostChannel* last() const { return channels_.empty() ? nullptr : channels_.back().get(); }
    void clear() { channels_.clear(); }

  private:
    std::vector<nsCOMPtr<HostChannel>> channels_;
};

}  // namespace quarl_host
