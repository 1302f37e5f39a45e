#pragma once
// One callable made of several lambdas, for std::visit over a variant.

namespace zorv::util {

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace zorv::util
