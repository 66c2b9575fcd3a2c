#pragma once
// A non-owning reference to a callable: two words, no allocation, one
// indirect call. For per-packet hand-overs where std::function would cost.

#include <type_traits>
#include <utility>

namespace zelto {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    // The callable must outlive the reference (pass temporaries only as
    // arguments of the call that uses them).
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F&& f) noexcept
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, Args... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(a)...);
          })
    {
    }

    R operator()(Args... a) const { return call_(object_, std::forward<Args>(a)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

} // namespace zelto
