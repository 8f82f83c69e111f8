// A runtime server on a free loop-back port whose scripts drive a real
// processor through the engine-backed host API, as the plug-in runs it.
#pragma once

#include "HttpTestClient.h"
#include "JuceRuntimeHostApi.h"
#include "RuntimeServer.h"

#include <memory>

namespace vesk::test
{

/// Null when no free port could be had in 20 tries; `api` (when given)
/// receives the server's host API. Another start error is thrown.
inline std::unique_ptr<RuntimeServer> startServerOn(VeskProcessor& processor, JuceRuntimeHostApi** api = nullptr)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        auto owned = std::make_unique<JuceRuntimeHostApi>(processor);
        JuceRuntimeHostApi* kept = owned.get();
        auto server = std::make_unique<RuntimeServer>(AssetTable{}, std::move(owned));
        try
        {
            server->start("127.0.0.1", pickFreePort());
            if (api != nullptr)
                *api = kept;
            return server;
        }
        catch (const RuntimeStartError& e)
        {
            if (!e.addressInUse())
                throw;
        }
    }
    return nullptr;
}

} // namespace vesk::test
