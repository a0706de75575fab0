#pragma once
// Small fixtures for the data-set tests: a client-like table, packets to
// load into it, and a recorder that writes down every event in order.

#include <string>
#include <vector>

#include "toolkit/DataSet.h"

namespace tktest {

/// A packet with CODE (string 4) and FLAG (string 1), one row per pair.
inline wire::DataPacket CodeFlagPacket(const std::vector<std::pair<std::string, std::string>>& rows)
{
    wire::DataPacket p;
    p.AddColumn("CODE", wire::FieldKind::String, 4).AddColumn("FLAG", wire::FieldKind::String, 1);
    for (const auto& [code, flag] : rows) p.AddRow({code, flag});
    return p;
}

inline void DeclareCodeFlag(tk::TClientDataSet& ds)
{
    ds.AddField("CODE", wire::FieldKind::String, 4);
    ds.AddField("FLAG", wire::FieldKind::String, 1);
}

/// Records table events ("AfterPost"), field changes ("Change FLAG"), what
/// a link hears ("link Scrolled", "link RecordChanged FLAG") and the data
/// source's state changes ("StateChange edit").
class EventRecorder : public tk::TDataLink {
public:
    explicit EventRecorder(tk::TClientDataSet& ds)
    {
        auto hook = [this](std::function<void(tk::TClientDataSet&)>& event, const char* name) {
            event = [this, name](tk::TClientDataSet&) { log.push_back(name); };
        };
        hook(ds.OnBeforeInsert, "BeforeInsert");
        hook(ds.OnAfterInsert, "AfterInsert");
        hook(ds.OnBeforeEdit, "BeforeEdit");
        hook(ds.OnAfterEdit, "AfterEdit");
        hook(ds.OnBeforePost, "BeforePost");
        hook(ds.OnAfterPost, "AfterPost");
        hook(ds.OnBeforeCancel, "BeforeCancel");
        hook(ds.OnAfterCancel, "AfterCancel");
        hook(ds.OnBeforeDelete, "BeforeDelete");
        hook(ds.OnAfterDelete, "AfterDelete");
        hook(ds.OnAfterOpen, "AfterOpen");
        hook(ds.OnBeforeClose, "BeforeClose");
        hook(ds.OnAfterScroll, "AfterScroll");
        source.SetDataSet(&ds);
        source.OnStateChange = [this](tk::TDataSource& s) {
            log.push_back(std::string("StateChange ") + tk::DataSetStateName(s.State()));
        };
        SetDataSource(&source);
        for (int i = 0; i < ds.FieldCount(); ++i) WatchField(ds.Field(i));
    }

    void WatchField(tk::TField& field)
    {
        field.OnChange = [this](tk::TField& f) { log.push_back("Change " + f.FieldName()); };
    }

    void DataEventReceived(tk::DataEvent event, tk::TField* field) override
    {
        // The sequences pinned here are those a renderer reacts to; the
        // hand-over request before a post is checked on its own.
        if (event == tk::DataEvent::UpdateRecord) {
            ++updateRecords;
            return;
        }
        static const char* names[] = {"ActiveChanged", "DataSetChanged", "RecordChanged", "Scrolled",
                                      "StateChanged"};
        std::string entry = std::string("link ") + names[static_cast<int>(event)];
        if (field) entry += " " + field->FieldName();
        log.push_back(entry);
    }

    int updateRecords = 0;

    std::vector<std::string> Take()
    {
        auto out = std::move(log);
        log.clear();
        return out;
    }

    tk::TDataSource source{"dtsTest"};
    std::vector<std::string> log;
};

}  // namespace tktest
