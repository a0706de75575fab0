#pragma once
// A renderer for tests: it rebuilds the control tree of a form from observer
// notifications alone (children added and removed, properties changed, read
// when notified), the way a real front end mirrors the model. Comparing its
// tree with a dump of the model itself proves the observer protocol.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Controls.h"

namespace tk {

/// The kind name of a component ("TForm", "TPanel", "TMenuItem", ...).
std::string ComponentKind(const TComponent& component);
/// The value of a property as text, the way a renderer would read it
/// ("true", "Filial", "45,6,52,21" for bounds, "clOlive").
std::string DescribeProperty(const TComponent& component, Property property);
/// The properties a renderer shows for this kind of component.
std::vector<Property> ShownProperties(const TComponent& component);
/// The model's own tree below `root`, one line per component, indented by
/// depth: "kind name prop=value ..." with ShownProperties in order.
std::string DumpTree(const TObservedComponent& root);

class RecordingRenderer : public ControlObserver {
public:
    RecordingRenderer() = default;
    ~RecordingRenderer() override;
    RecordingRenderer(const RecordingRenderer&) = delete;
    RecordingRenderer& operator=(const RecordingRenderer&) = delete;

    /// Observes `root` and learns its existing tree from Announce.
    void Attach(TObservedComponent& root);
    void Detach();

    /// The mirrored tree, in DumpTree's format.
    std::string Dump() const;
    /// The mirrored value of a property of the named component ("" if unknown).
    std::string Value(const std::string& componentName, Property property) const;
    /// Every notification heard, as "changed NAME PROPERTY", "added PARENT CHILD INDEX",
    /// "removed PARENT CHILD", "destroyed NAME".
    const std::vector<std::string>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }

    void ControlChanged(TComponent& component, Property property) override;
    void ChildAdded(TComponent& parent, TComponent& child, int index) override;
    void ChildRemoved(TComponent& parent, TComponent& child) override;
    void ComponentDestroyed(TComponent& component) override;

private:
    struct Node {
        const TComponent* source = nullptr;
        std::string kind;
        std::string name;
        std::map<Property, std::string> values;
        std::vector<Node*> children;
        Node* parent = nullptr;
    };
    Node* NodeFor(const TComponent& component);
    void Detach(Node& node);
    void Refresh(Node& node);
    void DumpNode(const Node& node, int depth, std::string& out) const;

    TObservedComponent* root_ = nullptr;
    std::map<const TComponent*, std::unique_ptr<Node>> nodes_;
    std::vector<std::string> log_;
};

}  // namespace tk
