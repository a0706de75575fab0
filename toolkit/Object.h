#pragma once
// The root of the control model: objects, components with a name and an
// owner that finds them by name, and small flag sets used by the controls.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tk {

/// The root of every event sender. Handlers receive the sender as TObject&.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

/// A named part of a form. Components are usually plain members of the form
/// that owns them; the owner keeps a non-owning registry so it can find a
/// component by name (the driver and the host look controls up this way).
/// A component leaves its owner's registry when it is destroyed; when the
/// owner goes first, the component simply forgets it.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr, std::string name = {});
    ~TComponent() override;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    TComponent* Owner() const { return owner_; }

    /// The owned component with this name (exact, case-sensitive), or null.
    TComponent* FindComponent(std::string_view name) const;
    /// FindComponent with a type check: null when missing or of another kind.
    template <class T>
    T* Find(std::string_view name) const { return dynamic_cast<T*>(FindComponent(name)); }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent& Component(int index) const { return *components_.at(index); }

    /// Free integer for the application's own use.
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

private:
    TComponent* owner_;
    std::string name_;
    std::vector<TComponent*> components_;
    int tag_ = 0;
};

/// A set of enum flags (enum values 0..31), like the classic Pascal sets:
///   TFlags<GridOption> o{GridOption::Titles, GridOption::Tabs};
///   if (o.Contains(GridOption::Tabs)) ...
template <class E>
class TFlags {
public:
    constexpr TFlags() = default;
    constexpr TFlags(std::initializer_list<E> flags)
    {
        for (E f : flags)
            bits_ |= Bit(f);
    }
    constexpr bool Contains(E flag) const { return (bits_ & Bit(flag)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr void Include(E flag) { bits_ |= Bit(flag); }
    constexpr void Exclude(E flag) { bits_ &= ~Bit(flag); }
    constexpr void Set(E flag, bool on) { on ? Include(flag) : Exclude(flag); }
    constexpr TFlags With(E flag) const { TFlags r = *this; r.Include(flag); return r; }
    constexpr TFlags Without(E flag) const { TFlags r = *this; r.Exclude(flag); return r; }
    constexpr TFlags operator|(TFlags other) const { TFlags r; r.bits_ = bits_ | other.bits_; return r; }
    constexpr TFlags operator&(TFlags other) const { TFlags r; r.bits_ = bits_ & other.bits_; return r; }
    constexpr std::uint32_t Bits() const { return bits_; }
    constexpr bool operator==(const TFlags&) const = default;

private:
    static constexpr std::uint32_t Bit(E flag) { return std::uint32_t{1} << static_cast<unsigned>(flag); }
    std::uint32_t bits_ = 0;
};

}  // namespace tk
