#pragma once
// A small typed provider container. Providers are global declarations; the
// container keeps one value per provider, made on first use and kept until the
// container dies. A provider that watches another is remade when that one
// changes or is invalidated; one that only reads it is not.

#include "application/async/completer.h"
#include "application/async/spawn.h"
#include "application/providers/notifier.h"
#include "core/util/errors.h"

#include <QCoroTask>

#include <algorithm>
#include <any>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace parvel {

// Reading a provider whose value start-up was meant to inject, but did not.
class UnimplementedError : public AppError {
public:
  using AppError::AppError;
};

class ProviderRef;

// A start-up override: the provider it replaces and the replacing creator.
struct ProviderOverride {
  const void *provider;
  std::any creator;
};

namespace detail {

class ContainerCore;

class ElementBase {
public:
  explicit ElementBase(ContainerCore &core) : core_(core) {}
  ElementBase(const ElementBase &) = delete;
  ElementBase &operator=(const ElementBase &) = delete;
  virtual ~ElementBase() { unlinkDependencies(); }

  void ensureBuilt();
  void invalidate();
  // The value changed in place: dependents are remade, listeners told.
  void notifyChanged();
  int addListener(std::function<void()> fn) {
    listeners_.emplace_back(++lastListener_, std::move(fn));
    return lastListener_;
  }
  void removeListener(int id) {
    std::erase_if(listeners_, [id](const auto &l) { return l.first == id; });
  }
  void addDependency(ElementBase *on) {
    if (std::find(dependencies_.begin(), dependencies_.end(), on) != dependencies_.end())
      return;
    dependencies_.push_back(on);
    on->dependents_.push_back(this);
  }
  bool isBuilding() const { return building_; }
  void setKey(const void *key) { key_ = key; }
  // Forgets every link without touching the other ends; the container is going.
  void detach() {
    dependencies_.clear();
    dependents_.clear();
    listeners_.clear();
  }

protected:
  virtual void build(ProviderRef ref) = 0;
  // Forgets the value before it is made again.
  virtual void drop() = 0;
  ContainerCore &core_;

private:
  void unlinkDependencies() {
    for (ElementBase *d : dependencies_)
      std::erase(d->dependents_, this);
    dependencies_.clear();
  }
  void fireListeners();

  const void *key_ = nullptr;
  bool built_ = false;
  bool building_ = false;
  std::vector<ElementBase *> dependencies_;
  std::vector<ElementBase *> dependents_;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int lastListener_ = 0;
};

class ContainerCore {
public:
  explicit ContainerCore(std::vector<ProviderOverride> overrides) {
    for (auto &o : overrides)
      overrides_[o.provider] = std::move(o.creator);
  }
  ~ContainerCore() {
    dying_ = true;
    for (auto &[key, e] : elements_)
      e->detach();
    // A value made later may hold on to one made before it: it goes first.
    for (auto it = built_.rbegin(); it != built_.rend(); ++it)
      elements_.erase(*it);
    elements_.clear();
  }

  template <class P> typename P::Element &element(const P &provider) {
    const void *key = &provider;
    auto it = elements_.find(key);
    if (it == elements_.end()) {
      typename P::Creator creator = provider.creator();
      if (auto o = overrides_.find(key); o != overrides_.end())
        creator = std::any_cast<typename P::Creator>(o->second);
      it = elements_.emplace(key, std::make_unique<typename P::Element>(*this, std::move(creator))).first;
      it->second->setKey(key);
    }
    return static_cast<typename P::Element &>(*it->second);
  }
  template <class P> typename P::Element *existing(const P &provider) {
    auto it = elements_.find(&provider);
    return it == elements_.end() ? nullptr : static_cast<typename P::Element *>(it->second.get());
  }
  bool dying() const { return dying_; }
  void noteBuilt(const void *key) {
    if (std::find(built_.begin(), built_.end(), key) == built_.end())
      built_.push_back(key);
  }

private:
  std::unordered_map<const void *, std::unique_ptr<ElementBase>> elements_;
  std::vector<const void *> built_; // in the order their first value was made
  std::unordered_map<const void *, std::any> overrides_;
  bool dying_ = false;
};

} // namespace detail

// What a creator gets: watch makes this provider depend on another, read does not.
class ProviderRef {
public:
  ProviderRef(detail::ContainerCore &core, detail::ElementBase *self) : core_(&core), self_(self) {}
  template <class P> decltype(auto) watch(const P &provider) const {
    auto &e = core_->element(provider);
    e.ensureBuilt();
    self_->addDependency(&e);
    return e.get();
  }
  template <class P> decltype(auto) read(const P &provider) const { return core_->element(provider).get(); }

private:
  detail::ContainerCore *core_;
  detail::ElementBase *self_;
};

namespace detail {

inline void ElementBase::ensureBuilt() {
  if (built_)
    return;
  if (building_)
    throw std::logic_error("provider depends on itself");
  building_ = true;
  unlinkDependencies();
  try {
    build(ProviderRef(core_, this));
  } catch (...) {
    building_ = false;
    throw;
  }
  building_ = false;
  built_ = true;
  core_.noteBuilt(key_);
}

inline void ElementBase::invalidate() {
  if (!built_ || core_.dying())
    return;
  unlinkDependencies();
  drop();
  built_ = false;
  const auto dependents = dependents_;
  for (ElementBase *d : dependents)
    d->invalidate();
  if (listeners_.empty())
    return; // made again on the next read
  try {
    ensureBuilt();
  } catch (...) {
    reportUncaught(std::current_exception());
    return;
  }
  fireListeners();
}

inline void ElementBase::notifyChanged() {
  if (core_.dying())
    return;
  const auto dependents = dependents_;
  for (ElementBase *d : dependents)
    d->invalidate();
  fireListeners();
}

inline void ElementBase::fireListeners() {
  const auto listeners = listeners_;
  for (const auto &[id, fn] : listeners)
    guarded(fn);
}

} // namespace detail

// Common to the provider kinds: identity by address, so never copied.
template <class CreatorT> class ProviderBase {
public:
  using Creator = CreatorT;
  explicit ProviderBase(Creator create) : create_(std::move(create)) {}
  ProviderBase(const ProviderBase &) = delete;
  ProviderBase &operator=(const ProviderBase &) = delete;
  const Creator &creator() const { return create_; }
  ProviderOverride overrideWith(Creator create) const { return {this, std::any(std::move(create))}; }

private:
  Creator create_;
};

namespace detail {
// The element of the providers that hold a plain value.
template <class T> class ValueElement : public ElementBase {
public:
  using Creator = std::function<T(ProviderRef)>;
  ValueElement(ContainerCore &core, Creator create) : ElementBase(core), create_(std::move(create)) {}
  const T &get() {
    ensureBuilt();
    return *value_;
  }

protected:
  void build(ProviderRef ref) override { value_.emplace(create_(ref)); }
  void drop() override { value_.reset(); }
  Creator create_;
  std::optional<T> value_;
};
} // namespace detail

// Plain provider: a value made once by its creator.
template <class T> class Provider : public ProviderBase<std::function<T(ProviderRef)>> {
public:
  using ProviderBase<std::function<T(ProviderRef)>>::ProviderBase;
  using Creator = std::function<T(ProviderRef)>;
  using Element = detail::ValueElement<T>;

  // A provider whose value only start-up can give; reading it without that fails.
  static Creator injected() {
    return [](ProviderRef) -> T { throw UnimplementedError(QStringLiteral("main에서 주입")); };
  }
  ProviderOverride overrideWithValue(T value) const {
    return this->overrideWith([value](ProviderRef) { return value; });
  }
};

// State provider: a value that starts from its creator and is then set.
template <class T> class StateProvider : public ProviderBase<std::function<T(ProviderRef)>> {
public:
  using ProviderBase<std::function<T(ProviderRef)>>::ProviderBase;
  using Creator = std::function<T(ProviderRef)>;

  class Element : public detail::ValueElement<T> {
  public:
    using detail::ValueElement<T>::ValueElement;
    void set(T next) {
      this->ensureBuilt();
      if constexpr (std::equality_comparable<T>) {
        if (next == *this->value_)
          return;
      }
      *this->value_ = std::move(next);
      this->notifyChanged();
    }
  };
};

// Notifier provider: owns one notifier; its changed signal counts as a change.
template <class N>
class NotifierProvider : public ProviderBase<std::function<std::unique_ptr<N>(ProviderRef)>> {
  static_assert(std::derived_from<N, NotifierBase>, "a notifier derives from NotifierBase");

public:
  using Creator = std::function<std::unique_ptr<N>(ProviderRef)>;
  using ProviderBase<Creator>::ProviderBase;

  class Element : public detail::ElementBase {
  public:
    Element(detail::ContainerCore &core, Creator create) : ElementBase(core), create_(std::move(create)) {}
    ~Element() override { drop(); }
    N &get() {
      ensureBuilt();
      return *value_;
    }

  protected:
    void build(ProviderRef ref) override {
      value_ = create_(ref);
      QObject::connect(value_.get(), &NotifierBase::changed, value_.get(), [this] { notifyChanged(); });
    }
    void drop() override {
      if (value_)
        QObject::disconnect(value_.get(), nullptr, nullptr, nullptr);
      value_.reset();
    }

  private:
    Creator create_;
    std::unique_ptr<N> value_;
  };
};

// The state of an asynchronous value. While a new answer is computed, the
// previous answer (or failure) stays readable.
template <class T> struct AsyncValue {
  bool loading = true;
  std::optional<T> value;
  std::exception_ptr error;

  bool hasValue() const { return value.has_value(); }
  bool hasError() const { return error != nullptr; }
};

// Future provider: the answer of an asynchronous creator.
template <class T> class FutureProvider : public ProviderBase<std::function<QCoro::Task<T>(ProviderRef)>> {
public:
  using Creator = std::function<QCoro::Task<T>(ProviderRef)>;
  using ProviderBase<Creator>::ProviderBase;

  class Element : public detail::ElementBase {
    struct Run {
      Element *element;
      quint64 generation = 0;
    };

  public:
    Element(detail::ContainerCore &core, Creator create)
        : ElementBase(core), create_(std::move(create)), run_(std::make_shared<Run>(Run{this})) {}
    const AsyncValue<T> &get() {
      ensureBuilt();
      return value_;
    }

  protected:
    void build(ProviderRef ref) override {
      value_.loading = true;
      const quint64 generation = ++run_->generation;
      try {
        spawn(await(run_, generation, create_(ref)));
      } catch (...) {
        finish(generation, std::nullopt, std::current_exception());
      }
    }
    // The previous answer stays until the new one arrives; a late answer of
    // an older run is dropped.
    void drop() override { ++run_->generation; }

  private:
    static QCoro::Task<> await(std::weak_ptr<Run> weak, quint64 generation, QCoro::Task<T> task) {
      std::optional<T> value;
      std::exception_ptr error;
      try {
        value.emplace(co_await task);
      } catch (...) {
        error = std::current_exception();
      }
      if (auto run = weak.lock())
        run->element->finish(generation, std::move(value), error);
    }
    void finish(quint64 generation, std::optional<T> value, std::exception_ptr error) {
      if (generation != run_->generation)
        return;
      value_ = AsyncValue<T>{false, std::move(value), error};
      if (!isBuilding())
        notifyChanged();
    }

    Creator create_;
    std::shared_ptr<Run> run_;
    AsyncValue<T> value_;
  };
};

// Keeps a listener registered while it lives; harmless after the container died.
class Subscription {
public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::ContainerCore> core, detail::ElementBase *element, int id)
      : core_(std::move(core)), element_(element), id_(id) {}
  Subscription(Subscription &&o) noexcept { *this = std::move(o); }
  Subscription &operator=(Subscription &&o) noexcept {
    if (this != &o) {
      cancel();
      core_ = std::move(o.core_);
      element_ = std::exchange(o.element_, nullptr);
      id_ = o.id_;
    }
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel() {
    if (element_ && !core_.expired())
      element_->removeListener(id_);
    element_ = nullptr;
  }

private:
  std::weak_ptr<detail::ContainerCore> core_;
  detail::ElementBase *element_ = nullptr;
  int id_ = 0;
};

class ProviderContainer {
public:
  explicit ProviderContainer(std::vector<ProviderOverride> overrides = {})
      : core_(std::make_shared<detail::ContainerCore>(std::move(overrides))) {}
  ProviderContainer(const ProviderContainer &) = delete;
  ProviderContainer &operator=(const ProviderContainer &) = delete;

  // The current value (made now when it does not exist yet).
  template <class P> decltype(auto) read(const P &provider) { return core_->element(provider).get(); }

  // Calls fn with the value at every change, until the subscription goes.
  template <class P, class Fn> [[nodiscard]] Subscription listen(const P &provider, Fn fn) {
    auto &e = core_->element(provider);
    e.ensureBuilt();
    const int id = e.addListener([&e, fn = std::move(fn)] { fn(e.get()); });
    return Subscription(core_, &e, id);
  }
  // As listen, and once now with the current value.
  template <class P, class Fn> [[nodiscard]] Subscription watch(const P &provider, Fn fn) {
    Subscription s = listen(provider, fn);
    fn(core_->element(provider).get());
    return s;
  }

  template <class T> void set(const StateProvider<T> &provider, T value) {
    core_->element(provider).set(std::move(value));
  }

  // Drops the value; it is made again now when someone listens, else on the next read.
  template <class P> void invalidate(const P &provider) {
    if (auto *e = core_->existing(provider))
      e->invalidate();
  }

  // Waits for the answer of a future provider; its failure is thrown here.
  template <class T> QCoro::Task<T> future(const FutureProvider<T> &provider) {
    return awaitFuture(core_, &provider);
  }

private:
  template <class T>
  static QCoro::Task<T> awaitFuture(std::weak_ptr<detail::ContainerCore> weak,
                                    const FutureProvider<T> *provider) {
    for (;;) {
      auto core = weak.lock();
      if (!core)
        throw std::runtime_error("provider container is gone");
      auto &e = core->element(*provider);
      const AsyncValue<T> &v = e.get();
      if (!v.loading) {
        if (v.error)
          std::rethrow_exception(v.error);
        co_return *v.value;
      }
      // Only the listener holds the completer: when the container dies, it is
      // dropped and the wait ends.
      Completer<bool> changed;
      auto waiting = changed.wait();
      Subscription s(weak, &e, e.addListener([changed = std::move(changed)] { changed.complete(true); }));
      core.reset();
      co_await waiting;
    }
  }

  std::shared_ptr<detail::ContainerCore> core_;
};

} // namespace parvel
