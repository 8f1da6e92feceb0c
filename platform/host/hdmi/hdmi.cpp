// The HDMI stand-in: init, open, attributes, start, stop, close, deinit,
// each refused out of order. No event thread: nothing here needs one.
#include "pf/hdmi.h"
#include "pf_host/display.h"
#include "pfh_internal/core/core.h"

namespace pfh
{
namespace
{

// Models the HDMI output as a small state machine held in one Hdmi object under state_lock(). The
// forward path is init, open, set_attr, start; the way back is stop, close, deinit, and a call out
// of turn gets PF_ERR_NOT_PERM and changes nothing. The id is only checked for range, before the
// state is looked at. A test reset puts everything back to the initial state from any point.
constexpr uint32_t kMaxVideoFormat = 41;

int32_t hdmi_err(uint32_t e)
{
    return pf_err(PF_ID_HDMI, e);
}

struct Hdmi {
    bool initialised = false;
    bool opened = false;
    bool started = false;
    // True only after a successful set_attr since the last open; the defaults filled in by open do
    // not count.
    bool attr_set = false;
    hdmi_attr attr{};
};

Hdmi &hdmi()
{
    static Hdmi *h = new Hdmi;
    return *h;
}

hdmi_attr default_attr()
{
    hdmi_attr a{};
    a.word[HDMI_ATTR_WORD_ENABLE] = 1;
    a.word[HDMI_ATTR_WORD_VIDEO_FORMAT] = 0;
    return a;
}

struct Hooks {
    Hooks()
    {
        on_reset([] { hdmi() = Hdmi{}; });
        on_summary([](std::string &s) {
            const Hdmi &h = hdmi();
            s += std::string("hdmi: ") + (h.initialised ? "initialised" : "down") +
                 (h.opened ? ", open" : "") + (h.started ? ", started" : "") + "\n";
        });
    }
} hooks;

} // namespace

HdmiState hdmi_state()
{
    Guard g(state_lock());
    const Hdmi &h = hdmi();
    // Filled by position: attr_set comes before started here, the reverse of their order in Hdmi.
    return {h.initialised, h.opened, h.attr_set, h.started, h.attr.word[HDMI_ATTR_WORD_VIDEO_FORMAT]};
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_hdmi_init(void)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (hdmi().initialised) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    hdmi().initialised = true;
    return 0;
}

int32_t pf_mpi_hdmi_deinit(void)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    // An open output must be closed first, which in turn needs it stopped, so the state is never
    // wiped under a running output.
    if (!hdmi().initialised || hdmi().opened) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    hdmi() = Hdmi{};
    return 0;
}

int32_t pf_mpi_hdmi_open(uint32_t id)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (id >= PF_HDMI_MAX_ID) {
        return hdmi_err(PF_ERR_INVALID_DEVID);
    }
    if (!hdmi().initialised || hdmi().opened) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    hdmi().opened = true;
    // Each open starts from the defaults, so attributes from an earlier session do not carry over.
    hdmi().attr = default_attr();
    return 0;
}

int32_t pf_mpi_hdmi_close(uint32_t id)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (id >= PF_HDMI_MAX_ID) {
        return hdmi_err(PF_ERR_INVALID_DEVID);
    }
    if (!hdmi().opened || hdmi().started) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    hdmi().opened = false;
    // Forces a new set_attr before the next start. The attribute words themselves stay, so
    // hdmi_state() still shows the last format until the next open or deinit.
    hdmi().attr_set = false;
    return 0;
}

int32_t pf_mpi_hdmi_get_attr(uint32_t id, hdmi_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (id >= PF_HDMI_MAX_ID) {
        return hdmi_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return hdmi_err(PF_ERR_NULL_PTR);
    }
    // Works both before and during output; before the first set_attr it returns the defaults.
    if (!hdmi().opened) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    *attr = hdmi().attr;
    return 0;
}

int32_t pf_mpi_hdmi_set_attr(uint32_t id, const hdmi_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (id >= PF_HDMI_MAX_ID) {
        return hdmi_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return hdmi_err(PF_ERR_NULL_PTR);
    }
    // Attributes cannot change while the output runs: stop, set, then start again.
    if (!hdmi().opened || hdmi().started) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    // Formats 0 to 41 pass and 42 is refused; the other words are stored unchecked.
    if (attr->word[HDMI_ATTR_WORD_VIDEO_FORMAT] > kMaxVideoFormat) {
        return hdmi_err(PF_ERR_ILLEGAL_PARAM);
    }
    hdmi().attr = *attr;
    hdmi().attr_set = true;
    return 0;
}

int32_t pf_mpi_hdmi_start(uint32_t id)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (id >= PF_HDMI_MAX_ID) {
        return hdmi_err(PF_ERR_INVALID_DEVID);
    }
    if (!hdmi().opened || !hdmi().attr_set || hdmi().started) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    hdmi().started = true;
    return 0;
}

int32_t pf_mpi_hdmi_stop(uint32_t id)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (id >= PF_HDMI_MAX_ID) {
        return hdmi_err(PF_ERR_INVALID_DEVID);
    }
    // Checking started is enough, because close is refused while it is set. attr_set stays true,
    // so start may follow directly.
    if (!hdmi().started) {
        return hdmi_err(PF_ERR_NOT_PERM);
    }
    hdmi().started = false;
    return 0;
}
