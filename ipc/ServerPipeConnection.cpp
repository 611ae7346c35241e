#include "ipc/ServerPipeConnection.h"

#include <cstdlib>
#include <utility>

#include "util/SecurityDescriptor.h"

namespace {

// The calling thread runs as the pipe's client while this lives. A thread
// that cannot go back to its own token must not go on as the client.
class ClientImpersonation {
  public:
    explicit ClientImpersonation(HANDLE pipe)
        : active_(ImpersonateNamedPipeClient(pipe) != FALSE) {}
    ClientImpersonation(const ClientImpersonation&) = delete;
    ClientImpersonation& operator=(const ClientImpersonation&) = delete;
    ~ClientImpersonation() {
        if (active_ && !RevertToSelf()) {
            std::abort();
        }
    }
    bool active() const { return active_; }

  private:
    const bool active_;
};

}  // namespace

ServerPipeConnection::ServerPipeConnection(quarl_util::ScopedHandle connectedPipe,
                                           DWORD clientProcessId)
    : clientProcessId_(clientProcessId) {
    attach(std::move(connectedPipe));
}

ServerPipeConnection::~ServerPipeConnection() = default;

PipeStatus ServerPipeConnection::connect(const std::wstring&) {
    return PipeStatus::Failure;
}

bool ServerPipeConnection::clientToken(ClientToken& token) const {
    return withPipe([&token](HANDLE pipe) {
        HANDLE raw = nullptr;
        {
            const ClientImpersonation impersonation(pipe);
            // OpenAsSelf: the token is opened with the server's own rights,
            // whatever the client's token may do.
            if (!impersonation.active() ||
                !OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) {
                return false;
            }
        }
        const quarl_util::ScopedHandle owned(raw);
        token.user = quarl_util::SecurityDescriptor::tokenSid(owned.get(), TokenUser);
        token.defaultOwner = quarl_util::SecurityDescriptor::tokenSid(owned.get(), TokenOwner);
        return !token.user.empty();
    });
}
