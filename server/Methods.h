#pragma once
// The methods of the served object: name, number of arguments, and whether
// the method writes to the store. The decoder bounds a call's argument count
// with it and the journal's failure stops the writing methods.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace server {

struct MethodSpec {
    std::string_view name;
    std::size_t arity;
    bool mutates;
};

inline constexpr MethodSpec kMethods[] = {
    {"GetClienFilial", 2, false},       {"GetFiliFatur", 1, false},        {"GetDtApuracao", 2, false},
    {"GetApurCliente", 2, false},       {"GetDtApurBloq", 2, false},       {"GetParamFilial", 1, false},
    {"GetNotaFiscal", 6, false},        {"ProPrxApurFat", 1, true},        {"ProInsertCtrlApurFat", 6, true},
    {"ProUpdateCtrlApurFat", 6, true},  {"ProPrxLancNFAF", 2, true},       {"UpNotaFatur", 6, true},
    {"ProApurac_GesMinte", 8, true},    {"ProApurac_GesDireta", 5, true},  {"UpdNotaFiscal", 1, true},
};

inline const MethodSpec* FindMethod(std::string_view name)
{
    for (const auto& m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

/// The arguments `method` takes; for an unknown method, the most any takes
/// (its call is refused by name, with the usual message).
inline std::size_t MaxArgs(std::string_view method)
{
    if (const auto* m = FindMethod(method)) return m->arity;
    std::size_t most = 0;
    for (const auto& m : kMethods) most = std::max(most, m.arity);
    return most;
}

}  // namespace server
