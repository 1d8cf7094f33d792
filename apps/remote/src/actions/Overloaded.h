#pragma once

namespace remote::actions {

/// Combines lambdas into one visitor for std::visit.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace remote::actions
