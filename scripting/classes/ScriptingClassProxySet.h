#pragma once

// A fixed list of class proxies in registration order: one getter and one
// cleaner per proxy, made at compile time, registered by index range.
// `Set` provides kKeys (the proxy keys), kCount, Proxies() (the proxy storage)
// and Fields(index, count) (the field records of a proxy, or null).

#include <array>
#include <cstddef>
#include <utility>

#include "scripting/classes/ScriptingClassProxyRegistry.h"

template<class Set>
class ScriptingClassProxySet
{
public:
    static void Register(size_t first, size_t end)
    {
        ScriptingClassProxyRegistry* registry = GetScriptingClassProxyRegistry();
        for (size_t i = first; i < end; ++i)
            registry->Add(Set::kKeys[i].proxyName, kFunctions[i].first, kFunctions[i].second);
    }

private:
    template<size_t I>
    static void Get()
    {
        int32_t count = 0;
        ScriptingClassProxyField* fields = Set::Fields(I, count);
        ResolveScriptingClassProxy(Set::kKeys[I], Set::Proxies()[I], fields, count);
    }

    template<size_t I>
    static void Clean()
    {
        int32_t count = 0;
        ScriptingClassProxyField* fields = Set::Fields(I, count);
        ClearScriptingClassProxy(Set::Proxies()[I], fields, count);
    }

    using Functions = std::pair<ScriptingClassProxyFunction, ScriptingClassProxyFunction>;

    template<size_t... I>
    static constexpr std::array<Functions, sizeof...(I)> MakeFunctions(std::index_sequence<I...>)
    {
        return {Functions{&Get<I>, &Clean<I>}...};
    }

    static constexpr std::array<Functions, Set::kCount> kFunctions = MakeFunctions(std::make_index_sequence<Set::kCount>());
};
