// Events: a handler property holds a method of an object. Bound to a published method, the event knows the
// method's published name, so persistence can write it and bind it back by name. Two events are equal when they
// call the same method of the same object, published or not.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "rtl/core/Object.h"

namespace rtl {

namespace detail {

// A call of an event's handler in progress on this thread, linked outwards. An event that lets go of the callable
// that runs (cleared, replaced or destroyed from within its own handler, on its thread) hands it to the outermost call
// of it, which frees it once the handler has returned. Calls on other threads are not seen: see TEvent::operator().
struct TEventCall {
  const void* Fn;
  TEventCall* Outer;
  bool Orphaned = false;
};
inline thread_local TEventCall* tEventCalls = nullptr;

// Whether a call of fn runs on this thread; if so, the outermost call takes it over.
inline bool HandOverToCall(const void* fn) noexcept {
  TEventCall* outermost = nullptr;
  for (TEventCall* call = tEventCalls; call; call = call->Outer)
    if (call->Fn == fn) outermost = call;
  if (outermost) outermost->Orphaned = true;
  return outermost != nullptr;
}

}  // namespace detail

template <class Sig>
class TEvent;

namespace detail {
template <class T>
inline constexpr bool IsEvent = false;
template <class Sig>
inline constexpr bool IsEvent<TEvent<Sig>> = true;
}  // namespace detail

template <class R, class... A>
class TEvent<R(A...)> : public TEventBase {
 public:
  using Signature = R(A...);
  using Invoker = std::function<R(TObject*, A...)>;

  TEvent() = default;
  TEvent(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // A copy calls a callable of its own, as a copied std::function does (a mutable callable's state is not shared).
  TEvent(const TEvent& o)
      : FMethod(o.FMethod), FKey(o.FKey), FFn(o.FFn ? std::make_unique<const TFn>(*o.FFn) : nullptr) {}
  TEvent(TEvent&&) noexcept = default;
  TEvent& operator=(const TEvent& o) {
    if (this != &o) *this = TEvent(o);
    return *this;
  }
  TEvent& operator=(TEvent&& o) noexcept {
    if (this != &o) {
      FMethod = o.FMethod;
      FKey = std::move(o.FKey);
      SetFn(std::move(o.FFn));
    }
    return *this;
  }
  ~TEvent() { SetFn(nullptr); }
  // Binds a method of an object.
  template <class T, class C2>
  TEvent(T* obj, R (C2::*m)(A...)) {  // NOLINT(google-explicit-constructor)
    Bind(obj, m);
  }
  // Binds a plain callable; such a handler has no published name.
  static TEvent FromCallable(std::function<R(A...)> fn) {
    TEvent e;
    if (fn) {
      e.FFn = std::make_unique<const TFn>(std::move(fn));
      e.FMethod.Anonymous = true;
    }
    return e;
  }
  // Binds a plain callable, as FromCallable does: a hook that is set as a lambda is called as an event. An event of
  // another signature is no plain callable.
  template <class F, class = std::enable_if_t<!detail::IsEvent<std::decay_t<F>> &&
                                              !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                              std::is_invocable_r_v<R, std::decay_t<F>&, A...>>>
  TEvent& operator=(F&& fn) {
    return *this = FromCallable(std::function<R(A...)>(std::forward<F>(fn)));
  }

  template <class T, class C2>
  void Bind(T* obj, R (C2::*m)(A...)) {
    FKey = detail::MemberKey(m);
    FMethod = TMethod{FindPublished(obj, FKey), obj, false};
    if (!FMethod.Code) FMethod.Anonymous = true;
    SetFn(std::make_unique<const TFn>(
        [obj, m](A... args) -> R { return (static_cast<C2*>(obj)->*m)(std::forward<A>(args)...); }));
  }

  void Clear() {
    FMethod = TMethod{};
    FKey.clear();
    SetFn(nullptr);
  }

  bool Assigned() const { return FMethod.Assigned(); }
  explicit operator bool() const { return Assigned(); }

  // Calls the handler; an unassigned event does nothing and gives R's default. The handler may clear or replace this
  // event, or free the object that holds it, on the calling thread (itself, or through whatever it calls there): the
  // callable that runs is kept until it returns, and the event is not touched after the call. Calling costs no lock and
  // no atomic operation, so another thread is not seen: a handler that waits for another thread (Synchronize, a join)
  // which clears, replaces or frees its event must not read its own captures afterwards.
  R operator()(A... args) const {
    if (!FFn) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    const TFn* const fn = FFn.get();
    struct TCall : detail::TEventCall {
      explicit TCall(const TFn* f) : detail::TEventCall{f, detail::tEventCalls} { detail::tEventCalls = this; }
      ~TCall() {
        detail::tEventCalls = Outer;
        if (Orphaned) delete static_cast<const TFn*>(Fn);
      }
      TCall(const TCall&) = delete;
      TCall& operator=(const TCall&) = delete;
    } call(fn);
    return (*fn)(std::forward<A>(args)...);
  }

  TMethod GetMethod() const { return FMethod; }
  // Binds a method reference read by reflection. Its signature must be this event's (EInvalidCast otherwise); a
  // handler without a published method cannot be carried this way (EInvalidOperation).
  void SetMethod(const TMethod& m) {
    if (!m.Assigned()) {
      Clear();
      return;
    }
    if (!m.Code) throw EInvalidOperation("A handler without a published method cannot be assigned by reflection");
    if (*m.Code->Signature != typeid(Signature)) throw EInvalidCast("Invalid class typecast");
    const auto* invoker = std::any_cast<Invoker>(&m.Code->Invoker);
    TObject* data = m.Data;
    FMethod = m;
    FKey = m.Code->Key;
    SetFn(std::make_unique<const TFn>(
        [invoker, data](A... args) -> R { return (*invoker)(data, std::forward<A>(args)...); }));
  }

  // Plain callables are never equal, not even to themselves: they have no method to compare.
  bool operator==(const TEvent& o) const { return !FKey.empty() && FKey == o.FKey && FMethod.Data == o.FMethod.Data; }
  // Whether no handler is assigned, as for a std::function.
  bool operator==(std::nullptr_t) const { return !Assigned(); }

 private:
  static const TMethodInfo* FindPublished(const TObject* obj, const std::string& key) {
    if (!obj) return nullptr;
    for (const TClassInfo* c = obj->ClassType(); c; c = c->Parent())
      for (const auto& m : c->DeclaredMethods())
        if (m->Key == key) return m.get();
    return nullptr;
  }

  using TFn = std::function<R(A...)>;

  // Lets go of the callable held, which a call of it in progress on this thread then frees once it returns.
  void SetFn(std::unique_ptr<const TFn> fn) noexcept {
    std::unique_ptr<const TFn> old = std::exchange(FFn, std::move(fn));
    if (old && detail::HandOverToCall(old.get())) static_cast<void>(old.release());
  }

  TMethod FMethod;
  std::string FKey;  // the bound member function, published or not
  std::unique_ptr<const TFn> FFn;  // at a fixed address while it runs
};

template <class R, class... A>
struct TypeInfoOf<TEvent<R(A...)>> {
  static PTypeInfo Get() {
    static const PTypeInfo info = [] {
      TTypeInfo t = TTypeInfo::Named(tkMethod, "TMethod", "System");
      t.Signature = &typeid(R(A...));
      return RegisterTypeInfo(std::move(t));
    }();
    return info;
  }
};

using TNotifyEvent = TEvent<void(TObject*)>;

}  // namespace rtl
