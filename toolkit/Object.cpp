#include "toolkit/Object.h"

#include <algorithm>

namespace tk {

TComponent::TComponent(TComponent* owner, std::string name) : owner_(owner), name_(std::move(name))
{
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    if (owner_) {
        auto& list = owner_->components_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // Owned components usually are members destroyed before this point; any
    // left over outlive their owner and simply forget it.
    for (TComponent* c : components_)
        c->owner_ = nullptr;
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    if (name.empty())
        return nullptr;
    for (TComponent* c : components_)
        if (c->name_ == name)
            return c;
    return nullptr;
}

}  // namespace tk
