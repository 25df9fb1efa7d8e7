/* Cellular-module power sequences: one GPIO record, one command function and one power-off
 * function per model, with the sequences kept as step tables. */
#include "bb_board.h"
#include "bb_env.h"

/* Switches cellular modules on and off by playing step tables against each model's GPIO record,
   and answers numbered commands for power, sleep, SIM choice and control lines. A command enters
   through a per-model wrapper, takes the model lock in bb_gprs_opt and is handled in opt_locked,
   which keeps the model's state in st. Command 0 only schedules work, while command 1000 does the
   power-on itself after a battery check and a minimum off time. bb_gprs_reset has to run first,
   because a zeroed power state is neither on nor off. */
#define RES(pk, pkl, aux, auxl, sim, ctrl, ctrll, slp, slpl, ext, extl) \
    { pk, pkl, aux, auxl, 114, 1, sim, ctrl, ctrll, slp, slpl, ext, extl, -1, 3450000, 1, NULL }

/* The values are positional and must keep the field order of struct gprs_res. A pin of -1 marks an
   absent line. */
struct gprs_res gprs_uc200t_res = RES(54, 0, 92, 0, 55, -1, 1, 13, 0, 0, 0);
struct gprs_res gprs_nl668_res = RES(54, 0, 92, 0, 55, -1, 1, 13, 0, 0, 0);
struct gprs_res gprs_ems31_res = RES(54, 0, -1, 0, -1, -1, 0, -1, 0, -1, 0);
struct gprs_res gprs_l810_gl_res = RES(54, 1, 0, 0, 55, -1, 0, -1, 0, -1, 0);
struct gprs_res gprs_els31_res = RES(54, 1, 0, 0, 55, -1, 0, 92, 0, 92, 0);
struct gprs_res gprs_g510_res = RES(54, 0, 0, 0, 55, -1, 0, 91, 0, 0, 0);
struct gprs_res gprs_me909u_res = RES(54, 0, 0, 0, 55, -1, 0, -1, 0, 0, 0);
struct gprs_res gprs_me909s_res = RES(54, 0, 0, 0, 55, -1, 0, -1, 1, 0, 0);
struct gprs_res gprs_h330_res = RES(54, 0, 92, 0, 55, -1, 1, 0, 0, 0, 0);
struct gprs_res gprs_mu709_res = RES(54, 0, 0, 0, 55, 91, 0, 92, 1, 0, 0);
struct gprs_res gprs_mu509_res = RES(54, 0, 0, 0, 55, 91, 0, 92, 1, 0, 0);

/* Sequence steps. Line steps act only on a present line (pin >= 0). */
enum {
    /* An N in the name drives the opposite of the configured level, so the tables hold no fixed
       polarity; the levels come from the model's record. */
    S_END, S_K, S_NK, S_P, S_NP, S_A, S_NA, S_SLEEP_LVL, S_SLEEP_OPP, S_SIM, S_CTRL, S_EXT,
    S_WAIT, S_WAIT_IF_AUX
};
/* ms counts only for the two wait steps and has to fit its 16-bit type; the longest wait in the
   tables is 5000. */
struct step {
    u8 op;
    u16 ms;
};
#define W(ms) {S_WAIT, ms}
#define L(op) {op, 0}

/* With a pwrkey_level of 0 the key goes low 100 ms after power, high 2 ms later, and low again
   after 600 ms. The waits add up to 702 ms. */
static const struct step on_uc200t[] = {L(S_SLEEP_OPP), L(S_SIM), L(S_P), W(100), L(S_K), W(2), L(S_NK), W(600), L(S_K), L(S_END)};
static const struct step on_nl668[] = {L(S_SLEEP_OPP), L(S_SIM), L(S_P), W(2), L(S_K), W(40), L(S_NK), W(120), L(S_K), L(S_END)};
static const struct step on_ems31[] = {L(S_SIM), L(S_NA), W(2), L(S_K), W(2), L(S_P), W(2), L(S_NK), W(10), L(S_K), W(2), L(S_CTRL), L(S_EXT), L(S_END)};
/* The one power-on table that leaves the key at the opposite level; the others finish the key on
   its configured level. The matching off table therefore needs just S_K to move it. */
static const struct step on_l810_gl[] = {L(S_SIM), L(S_K), W(2), L(S_P), W(1200), L(S_NK), L(S_CTRL), L(S_EXT), L(S_END)};
static const struct step on_els31[] = {L(S_SIM), L(S_K), W(1), L(S_P), W(2), L(S_NK), W(1), L(S_K), L(S_CTRL), L(S_EXT), L(S_END)};
static const struct step on_g510[] = {L(S_SIM), L(S_P), W(1), L(S_NK), W(950), L(S_K), L(S_END)};
static const struct step on_me909u[] = {L(S_SLEEP_LVL), L(S_SIM), L(S_K), W(1), L(S_P), W(3500), L(S_NK), W(950), L(S_K), L(S_CTRL), L(S_END)};
static const struct step on_me909s[] = {L(S_SLEEP_LVL), L(S_SIM), L(S_K), W(1), L(S_P), W(3500), L(S_NK), W(2000), L(S_K), L(S_CTRL), L(S_END)};
static const struct step on_h330[] = {L(S_SIM), L(S_K), W(1), L(S_P), W(3500), L(S_NK), W(2000), L(S_K), L(S_CTRL), L(S_END)};

/* The supply is cut last, 2 + 800 + 3500 = 4302 ms after the sequence starts. */
static const struct step off_uc200t[] = {L(S_K), W(2), L(S_NK), W(800), L(S_K), W(3500), L(S_NP), L(S_END)};
static const struct step off_nl668[] = {L(S_K), W(2), L(S_NK), W(3000), L(S_K), W(5000), L(S_NP), L(S_END)};
/* Without an aux line, S_A does nothing and the 30 ms wait is skipped as well. */
static const struct step off_ems31[] = {L(S_K), W(2), L(S_A), {S_WAIT_IF_AUX, 30}, L(S_NP), L(S_END)};
static const struct step off_l810_gl[] = {L(S_K), W(110), L(S_NP), L(S_END)};
static const struct step off_els31[] = {L(S_K), W(1), L(S_NP), L(S_END)};
static const struct step off_g510[] = {L(S_K), W(1200), L(S_NK), W(3500), L(S_K), W(2), L(S_NP), L(S_END)};
static const struct step off_me909u[] = {L(S_NK), W(4300), L(S_K), L(S_NP), L(S_END)};
static const struct step off_me909s[] = {L(S_NK), W(5000), L(S_K), L(S_NP), L(S_END)};
/* Pulses the aux line for 2000 ms instead of the power key before the supply is cut. */
static const struct step off_h330[] = {L(S_NA), W(2000), L(S_A), L(S_NP), L(S_END)};
static const struct step off_mu509[] = {L(S_NK), W(3000), L(S_K), L(S_NP), L(S_END)};

struct model {
    const char *name;
    struct gprs_res *res;
    const struct step *on;
    const struct step *off;
};

/* Some tables are shared, so editing one can change two models. MU709 runs both ME909S tables, and
   MU509 starts with the ME909U table but has its own off table, which waits 3000 ms instead of
   4300. */
static const struct model models[BB_GPRS_MODELS] = {
    [BB_UC200T] = {"uc200t", &gprs_uc200t_res, on_uc200t, off_uc200t},
    [BB_NL668] = {"nl668", &gprs_nl668_res, on_nl668, off_nl668},
    [BB_EMS31] = {"ems31", &gprs_ems31_res, on_ems31, off_ems31},
    [BB_L810_GL] = {"l810_gl", &gprs_l810_gl_res, on_l810_gl, off_l810_gl},
    [BB_ELS31] = {"ELS31", &gprs_els31_res, on_els31, off_els31},
    [BB_G510] = {"g510", &gprs_g510_res, on_g510, off_g510},
    [BB_ME909U] = {"ME909U-523D", &gprs_me909u_res, on_me909u, off_me909u},
    [BB_ME909S] = {"ME909s-120", &gprs_me909s_res, on_me909s, off_me909s},
    [BB_H330] = {"h330s", &gprs_h330_res, on_h330, off_h330},
    [BB_MU709] = {"mu709s-6", &gprs_mu709_res, on_me909s, off_me909s},
    [BB_MU509] = {"mu509-g", &gprs_mu509_res, on_me909u, off_mu509},
};

struct model_state {
    int power;       /* 1 on, 2 off */
    int sleep;       /* -1, 3 or 4 */
    int sim;         /* SIM selection applied at power-on */
    s64 earliest_on; /* monotonic seconds */
    int work_ready;
};
/* Indexed like models; commands read and change a record under that model's lock. */
static struct model_state st[BB_GPRS_MODELS];

void bb_gprs_reset(void)
{
    int i;
    for (i = 0; i < BB_GPRS_MODELS; i++) {
        st[i].power = 2;
        st[i].sleep = -1;
        st[i].sim = 0;
        st[i].earliest_on = 0;
        st[i].work_ready = 0;
    }
}

/* There is no range check, so model must lie between 0 and BB_GPRS_MODELS - 1. */
struct gprs_res *bb_gprs_res(int model)
{
    return models[model].res;
}

const char *bb_gprs_name(int model)
{
    return models[model].name;
}

int bb_gprs_state(int model)
{
    return st[model].power;
}

/* A level other than 0 or 1 gives 0. */
static int opposite(int level)
{
    return (level == 0 || level == 1) ? 1 - level : 0;
}

static void line(int gpio, int value)
{
    if (gpio >= 0)
        bb_gpio_set(gpio, value);
}

/* Plays s up to S_END, so a table must end with that step. With busy set, the waits use bb_mdelay
   instead of sleeping. */
static void run_steps(int m, const struct step *s, int busy)
{
    const struct gprs_res *r = models[m].res;
    for (; s->op != S_END; s++) {
        switch (s->op) {
        case S_K: line(r->pwrkey_gpio, r->pwrkey_level); break;
        case S_NK: line(r->pwrkey_gpio, opposite(r->pwrkey_level)); break;
        case S_P: line(r->power_gpio, r->power_level); break;
        case S_NP: line(r->power_gpio, opposite(r->power_level)); break;
        case S_A: line(r->aux_gpio, r->aux_level); break;
        case S_NA: line(r->aux_gpio, opposite(r->aux_level)); break;
        case S_SLEEP_LVL: line(r->sleep_gpio, r->sleep_level); break;
        case S_SLEEP_OPP: line(r->sleep_gpio, opposite(r->sleep_level)); break;
        /* Drives the stored choice as it is, 0 or 1, without a configured level. */
        case S_SIM: line(r->sim_sel_gpio, st[m].sim); break;
        case S_CTRL: line(r->ctrl_gpio, r->ctrl_level); break;
        case S_EXT: line(r->ext_gpio, r->ext_level); break;
        case S_WAIT_IF_AUX:
        case S_WAIT:
            if (s->op == S_WAIT_IF_AUX && r->aux_gpio < 0)
                break;
            if (busy)
                bb_mdelay(s->ms);
            else
                bb_msleep(s->ms);
            break;
        }
    }
}

/* Skips leading blanks, takes one sign and stops at the first other character, so "3449999\n"
   gives 3449999 and text without digits gives 0. */
long bb_parse_dec(const char *s)
{
    long v = 0;
    int neg = 0;
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    for (; *s >= '0' && *s <= '9'; s++) {
        /* Checked before the multiplication so that v also fits a 32-bit long. The largest v let
           through is 214748363, which can grow to 2147483639 at most; beyond that the result
           sticks at the limit. */
        if (v > (0x7FFFFFFFL - 9) / 10)
            return neg ? -0x7FFFFFFFL : 0x7FFFFFFFL;
        v = v * 10 + (*s - '0');
    }
    return neg ? -v : v;
}

int bb_gprs_battery_check(const struct gprs_res *res)
{
    char buf[64];
    int n;
    long uv;

    n = bb_read_file(BB_BAT_ONLINE, buf, (int)sizeof(buf) - 1);
    /* A failed or empty read counts as no battery, and nobat_allow then decides alone: zero or
       more permits power-on, a negative value refuses it. */
    if (n <= 0 || buf[0] != '1')
        return res->nobat_allow >= 0 ? 0 : -1;
    if (res->bat_check < 1)
        return 0;
    /* The text may fill the buffer: read one byte less and terminate it. */
    n = bb_read_file(BB_BAT_VOLTAGE, buf, (int)sizeof(buf) - 1);
    if (n < 0) {
        bb_log(BB_LOG_ERR, "gprs: no BATTERY_VOLTAGE_NOW(%s) path\n", BB_BAT_VOLTAGE);
        return -1;
    }
    buf[n] = '\0';
    uv = bb_parse_dec(buf);
    /* An empty voltage text parses as 0 and so fails against a positive minimum. A reading equal
       to the minimum passes. */
    if (uv < res->bat_min_uv) {
        bb_log(BB_LOG_ERR, "gprs: too low battery vol! gprs power on failed!!!\r\n");
        bb_log(BB_LOG_ERR, "gprs[reason]: 1.Maybe the voltage less than 3.45V.\r\n");
        bb_log(BB_LOG_ERR, "gprs[reason]: 2.Maybe Electric meter's ADC and Adapter's ADC is not accurate.\r\n");
        bb_log(BB_LOG_ERR, "gprs[reason]: 3.Maybe no battery.\r\n");
        bb_log(BB_LOG_ERR, "gprs[reason]: 4.Maybe any other reasons.\r\n");
        bb_log(BB_LOG_ERR, "gprs: Current voltage = %d \r\n", (int)uv);
        return -1;
    }
    return 0;
}

static int power_on(int m)
{
    const struct gprs_res *r = models[m].res;
    int rc;

    if (st[m].power == 1)
        return 0;
    /* A check supplied by the record replaces the battery check, and its nonzero result goes back
       to the caller unchanged. */
    rc = r->power_on_check ? r->power_on_check() : bb_gprs_battery_check(r);
    if (rc)
        return rc;
    /* Sleeps at least once, then in steps of 800 ms until the off time has passed. If 800 ms is
       not enough, the wait grows to 1600 ms. */
    do {
        bb_msleep(800);
    } while (bb_mono_seconds() < st[m].earliest_on);
    run_steps(m, models[m].on, 0);
    st[m].power = 1;
    return 0;
}

static int has_sleep_cmds(int m)
{
    return m == BB_UC200T || m == BB_NL668;
}

static int opt_locked(int m, int cmd)
{
    const struct gprs_res *r = models[m].res;

    /* The first command of any number sets the time base, so a first power-on waits little more
       than the fixed 800 ms. */
    if (!st[m].work_ready) {
        st[m].earliest_on = bb_mono_seconds();
        st[m].work_ready = 1;
    }
    switch (cmd) {
    case 0:
        bb_work_schedule(m);
        return 0;
    case 1:
        /* A repeated off returns here, so it neither replays the sequence nor pushes earliest_on
           further out. */
        if (st[m].power == 2)
            return 0;
        run_steps(m, models[m].off, 0);
        st[m].power = 2;
        st[m].earliest_on = bb_mono_seconds() + BB_GPRS_MIN_OFF_S;
        return 0;
    /* Gives 1 for on and 0 for off. */
    case 2:
        return st[m].power != 2;
    case 3:
        if (has_sleep_cmds(m))
            line(r->sleep_gpio, r->sleep_level);
        else if (m == BB_G510)
            line(r->sleep_gpio, opposite(r->sleep_level));
        st[m].sleep = 3;
        return 0;
    case 4:
        if (has_sleep_cmds(m)) {
            line(r->sleep_gpio, opposite(r->sleep_level));
        } else if (m == BB_G510) {
            /* G510 uses the sleep line with the reverse polarity of UC200T and NL668, in this
               command and in command 3. */
            line(r->sleep_gpio, r->sleep_level);
        } else if ((m == BB_L810_GL || m == BB_ELS31) && r->sleep_gpio >= 0) {
            /* These models get a pulse rather than a steady level: 1 ms at the configured level, 2
               ms at the opposite one, then back. */
            bb_gpio_set(r->sleep_gpio, r->sleep_level);
            bb_msleep(1);
            bb_gpio_set(r->sleep_gpio, opposite(r->sleep_level));
            bb_msleep(2);
            bb_gpio_set(r->sleep_gpio, r->sleep_level);
        }
        /* Recorded for every model, even if no line moved; command 5 answers from this value and
           gives 0 only after command 4. */
        st[m].sleep = 4;
        return 0;
    case 5:
        return st[m].sleep == 4 ? 0 : 1;
    case 6:
        return 10;
    case 7:
    case 8:
        if (m != BB_G510 && r->sim_sel_gpio < 0)
            return -22;
        /* Command 7 stores 0 and command 8 stores 1. The pin itself moves at the next power-on,
           when the table reaches S_SIM. */
        st[m].sim = cmd == 8;
        return 0;
    case 9:
    case 10:
        if (m == BB_G510)
            return 0;
        if (r->ctrl_gpio < 0)
            return -22;
        /* Command 9 drives the opposite level and command 10 the configured one. */
        bb_gpio_set(r->ctrl_gpio, cmd == 9 ? opposite(r->ctrl_level) : r->ctrl_level);
        return 0;
    case 11:
    case 12:
        if ((m != BB_L810_GL && m != BB_ELS31) || r->ext_gpio < 0)
            return -22;
        bb_gpio_set(r->ext_gpio, cmd == 11 ? opposite(r->ext_level) : r->ext_level);
        return 0;
    /* Blocks for the whole wait and sequence with the model lock held, so other commands for this
       model wait behind it. */
    case 1000:
        return power_on(m);
    default:
        return -22;
    }
}

int bb_gprs_opt(int model, int cmd)
{
    int r;
    if (model < 0 || model >= BB_GPRS_MODELS)
        return -22;
    /* Direct commands and the power-on work of the same model run one at a time. */
    bb_model_lock(model);
    r = opt_locked(model, cmd);
    bb_model_unlock(model);
    return r;
}

/* Uses busy delays and takes no model lock, so it never sleeps in a wait step. It leaves st
   untouched: bb_gprs_state still reports the earlier value afterwards. */
void bb_gprs_power_off(int model)
{
    run_steps(model, models[model].off, 1);
}

#define BB_GPRS_FUNCS(name, id, text) \
    int gprs_##name##_opt(int cmd) { return bb_gprs_opt(id, cmd); } \
    void gprs_##name##_power_off(void) { bb_gprs_power_off(id); }
BB_GPRS_LIST(BB_GPRS_FUNCS)
