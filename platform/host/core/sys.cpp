// The media system: up and down, memory-zone settings per channel, and the
// bindings between module channels.
#include <cstring>
#include <map>
#include <vector>

#include "pf/sys.h"
#include "pf/vb.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/limits.h"
#include "pfh_internal/core/media.h"

namespace pfh
{
namespace
{

// Keeps the up/down state of the media system and the list of source-to-sink bindings, and answers
// other modules' questions about both. Modules plug in from outside: a check per module id tells
// whether an endpoint exists, and exit callbacks let modules shut down with the system. A bind
// needs the system up, two valid and different endpoints that exist, and a sink without a source;
// exit and reset both empty the list. The public calls take state_lock() and call each other under
// it, so the lock must nest.
struct Binding {
    bind_endpoint src;
    bind_endpoint dst;
};

struct Sys {
    bool up = false;
    std::vector<Binding> bindings; // in binding order
    // Run in order of registration at each pf_mpi_sys_exit. Neither exit nor reset empties this
    // list, so one registration serves the whole process.
    std::vector<std::function<void()>> exits;
};

Sys &sys()
{
    static Sys *s = new Sys;
    return *s;
}

int32_t sys_err(uint32_t e)
{
    return pf_err(PF_ID_SYS, e);
}

bool same(const bind_endpoint &a, const bind_endpoint &b)
{
    return a.mod_id == b.mod_id && a.dev_id == b.dev_id && a.chn_id == b.chn_id;
}

// Gives "{mod,dev,chn}" for the journal and the summary: module 3, device 0, channel 1 reads
// "{3,0,1}".
std::string text(const bind_endpoint &e)
{
    return "{" + std::to_string(e.mod_id) + "," + std::to_string(e.dev_id) + "," + std::to_string(e.chn_id) +
           "}";
}

std::map<uint32_t, EndpointExists> &exists_checks()
{
    static auto *m = new std::map<uint32_t, EndpointExists>;
    return *m;
}

} // namespace

// One check per module id; registering again for the same id replaces the earlier check.
void bind_register_exists(uint32_t mod_id, EndpointExists exists)
{
    exists_checks()[mod_id] = exists;
}

bool endpoint_exists(const bind_endpoint &e)
{
    Guard g(state_lock());
    auto it = exists_checks().find(e.mod_id);
    // A module that registered no check counts as having the endpoint, so a bind to it is judged
    // by the ids alone.
    return it == exists_checks().end() || it->second(e);
}

bool sys_is_up()
{
    Guard g(state_lock());
    return sys().up;
}

void on_sys_exit(std::function<void()> fn)
{
    Guard g(state_lock());
    sys().exits.push_back(std::move(fn));
}

// The first match is the only one, since pf_mpi_sys_bind refuses a second source for a sink. A
// null src just asks whether dst is bound, and src is left untouched when nothing is found.
bool bind_source_of(const bind_endpoint &dst, bind_endpoint *src)
{
    Guard g(state_lock());
    for (const Binding &b : sys().bindings) {
        if (same(b.dst, dst)) {
            if (src != nullptr) {
                *src = b.src;
            }
            return true;
        }
    }
    return false;
}

// A source may feed several sinks; they come back in binding order, and an unbound source gives an
// empty list.
std::vector<bind_endpoint> bind_sinks_of(const bind_endpoint &src)
{
    Guard g(state_lock());
    std::vector<bind_endpoint> v;
    for (const Binding &b : sys().bindings) {
        if (same(b.src, src)) {
            v.push_back(b.dst);
        }
    }
    return v;
}

std::vector<std::pair<bind_endpoint, bind_endpoint>> bind_all()
{
    Guard g(state_lock());
    std::vector<std::pair<bind_endpoint, bind_endpoint>> v;
    for (const Binding &b : sys().bindings) {
        v.emplace_back(b.src, b.dst);
    }
    return v;
}

void devmem_install();
void settings_install();

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_sys_init(void)
{
    Guard g(state_lock());
    // A nonzero result from enter() becomes the call's own result, before any argument is checked
    // or any state changes. The other calls here start the same way.
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (sys().up) {
        return sys_err(PF_ERR_NOT_PERM);
    }
    sys().up = true;
    return 0;
}

int32_t pf_mpi_sys_exit(void)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Sys &s = sys();
    // The modules go down even when the system was never brought up: they
    // may hold pool blocks that the pool exit must get back.
    for (auto &fn : s.exits) {
        fn();
    }
    s.bindings.clear();
    s.up = false;
    return 0;
}

int32_t pf_mpi_sys_set_mem_cfg(const bind_endpoint *chn, const char *mmz_name)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn == nullptr) {
        return sys_err(PF_ERR_NULL_PTR);
    }
    // A null name is accepted. The bounded strnlen() reads at most PF_MMZ_NAME_LEN bytes, so a
    // name with no terminator in that range is refused without reading further.
    if (!endpoint_valid(*chn) ||
        (mmz_name != nullptr && strnlen(mmz_name, PF_MMZ_NAME_LEN) >= PF_MMZ_NAME_LEN)) {
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    return 0;
}

int32_t pf_mpi_sys_bind(const bind_endpoint *src, const bind_endpoint *dst)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (src == nullptr || dst == nullptr) {
        return sys_err(PF_ERR_NULL_PTR);
    }
    if (!sys().up) {
        return sys_err(PF_ERR_NOTREADY);
    }
    if (!endpoint_valid(*src) || !endpoint_valid(*dst) || same(*src, *dst)) {
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    // A platform binds only channels that are there; the ids alone say
    // nothing of that.
    if (!endpoint_exists(*src) || !endpoint_exists(*dst)) {
        journal("bind: " + text(*src) + " -> " + text(*dst) + " not created");
        return sys_err(PF_ERR_UNEXIST);
    }
    // With A -> C in place, B -> C is refused, and so is a second A -> C; A -> B and C -> D are
    // still fine.
    if (bind_source_of(*dst, nullptr)) {
        journal("bind: " + text(*dst) + " already bound");
        return sys_err(PF_ERR_EXIST);
    }
    sys().bindings.push_back(Binding{*src, *dst});
    journal("bind: " + text(*src) + " -> " + text(*dst));
    return 0;
}

int32_t pf_mpi_sys_unbind(const bind_endpoint *src, const bind_endpoint *dst)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (src == nullptr || dst == nullptr) {
        return sys_err(PF_ERR_NULL_PTR);
    }
    auto &v = sys().bindings;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // Both ends must match, so naming the right sink with the wrong source removes nothing.
        // The loop returns straight after the erase because the iterator is no longer valid.
        if (same(it->src, *src) && same(it->dst, *dst)) {
            v.erase(it);
            journal("unbind: " + text(*src) + " -> " + text(*dst));
            return 0;
        }
    }
    return sys_err(PF_ERR_UNEXIST);
}

namespace pfh
{
namespace
{
struct Hooks {
    Hooks()
    {
        devmem_install();
        // May run before or after the call made by the settings file's own static object; the
        // loaded flag makes either order work.
        settings_install();
        on_reset([] {
            sys().up = false;
            sys().bindings.clear();
        });
        on_summary([](std::string &s) {
            s += std::string("media system: ") + (sys().up ? "up" : "down") + "\n";
            s += "bindings: " + std::to_string(sys().bindings.size()) + "\n";
            for (const Binding &b : sys().bindings) {
                s += "  " + text(b.src) + " -> " + text(b.dst) + "\n";
            }
        });
    }
} hooks;
} // namespace
} // namespace pfh
