// Data links and data sources: how bound controls hear a table.

#include <algorithm>

#include "toolkit/DataSet.h"

namespace tk {

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == source_) return;
    if (source_) source_->RemoveLink(this);
    source_ = source;
    if (source_) source_->AddLink(this);
}

TClientDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

TDataSource::TDataSource(std::string name) : name_(std::move(name)) {}

TDataSource::~TDataSource()
{
    if (dataSet_) dataSet_->RemoveDataSource(this);
    dataSet_ = nullptr;
    auto links = links_;
    for (TDataLink* link : links) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TClientDataSet* dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->RemoveDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AddDataSource(this);
    // The links now look at another table (or none): they read it afresh.
    auto links = links_;
    for (TDataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            link->DataEventReceived(DataEvent::ActiveChanged, nullptr);
}

DataSetState TDataSource::State() const { return dataSet_ ? dataSet_->State() : DataSetState::Inactive; }

void TDataSource::AddLink(TDataLink* link)
{
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) { links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end()); }

void TDataSource::Notify(DataEvent event, TField* field)
{
    auto links = links_;  // a link may detach itself while it hears
    for (TDataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEventReceived(event, field);
    switch (event) {
    case DataEvent::UpdateRecord:
        break;
    case DataEvent::ActiveChanged:
    case DataEvent::StateChanged: {
        if (OnStateChange) {
            auto handler = OnStateChange;  // a copy: the handler may detach itself
            handler(*this);
        }
        break;
    }
    case DataEvent::DataSetChanged:
    case DataEvent::RecordChanged:
    case DataEvent::Scrolled: {
        if (OnDataChange) {
            auto handler = OnDataChange;  // a copy: the handler may detach itself
            handler(*this, field);
        }
        break;
    }
    }
}

}  // namespace tk
