// libups_kstar_hi33 through dlopen.
#include "modbus_plugin_testkit.h"

namespace {

using mbtest::plugin;
using mbtest::Write;
const uint8_t kAddr = 5;
const uint8_t kFn = 4;  // input registers
const int32_t na = UPS_VALUE_NA;

UPS_DATA_ST base() { return mbtest::record_at(kAddr); }

TEST(KstarHi33, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 3, "科士达", "Kstar", 7, "HI33", "HI33");
    // Function, first register, register count and reply length. A reply has 5 bytes around its
    // registers, three ahead and two of check sum, so 14 registers give 5 + 2 * 14 = 33, 18 give
    // 41 and 11 give 27.
    mbtest::check_poll_table(plugin(), {{4, 30000, 14, 33}, {4, 30020, 18, 41}, {4, 30080, 11, 27}}, false);
    char buf[8];
    EXPECT_EQ(plugin().ctrl_cmd(9, 0, 0, buf, 8, 0), 0);
}

TEST(KstarHi33, InputAndOutput) {
    // before keeps the untouched record, so that a write to a field missing from the list below
    // can be noticed.
    UPS_DATA_ST rec = base(), before = rec;
    // Register r answers r - 29000, so a stored value names its source: 1004 in cur_a can only
    // come from 30004, and a map that is off by one register shows in the number.
    ASSERT_EQ(mbtest::parse_with(plugin(), 1,
                                 mbtest::reg_reply(kAddr, kFn, mbtest::regs(30000, 14, [](int r) { return r - 29000; })),
                                 &rec),
              0);
    // 1003 appears three times because one frequency serves all three phases. 1007 to 1009 are
    // sent as well but must not turn up, as no field takes registers 30007 to 30009.
    std::vector<Write> w = {
        {MBT_F(stInput.vol_a), 1000},  {MBT_F(stInput.vol_b), 1001},  {MBT_F(stInput.vol_c), 1002},
        {MBT_F(stInput.freq_a), 1003}, {MBT_F(stInput.freq_b), 1003}, {MBT_F(stInput.freq_c), 1003},
        {MBT_F(stInput.cur_a), 1004},  {MBT_F(stInput.cur_b), 1005},  {MBT_F(stInput.cur_c), 1006},
        {MBT_F(stOutput.vol_a), 1010}, {MBT_F(stOutput.vol_b), 1011}, {MBT_F(stOutput.vol_c), 1012},
        {MBT_F(stOutput.freq_f), 1013}, {MBT_F(stInput.num_line), 3}, {MBT_F(stOutput.num_line), 3},
        {MBT_F(stBypass.num_line), 3}, {MBT_F(stInput.truepower_a), na}, {MBT_F(stInput.truepower_b), na},
        {MBT_F(stInput.truepower_c), na}, {MBT_F(stOutput.cur_a), na}, {MBT_F(stOutput.cur_b), na},
        {MBT_F(stOutput.cur_c), na},   {MBT_F(stOutput.truepower_a), na}, {MBT_F(stOutput.truepower_b), na},
        {MBT_F(stOutput.truepower_c), na}, {MBT_F(stConfig.input_vol), 220}, {MBT_F(stConfig.output_vol), 220},
        {MBT_F(stConfig.input_freq), 500}, {MBT_F(stConfig.output_freq), 500}, {MBT_F(stSelf.ups_type), 0},
    };
    mbtest::expect_writes(before, rec, w, {{MBT_F(stIdent.manufacturer), "KSTAR"}, {MBT_F(stIdent.model), "HI33"}},
                          "hi33 index 1");
}

TEST(KstarHi33, LoadBypassAndBattery) {
    UPS_DATA_ST rec = base(), before = rec;
    ASSERT_EQ(mbtest::parse_with(plugin(), 2,
                                 mbtest::reg_reply(kAddr, kFn, mbtest::regs(30020, 18, [](int r) { return r - 29000; })),
                                 &rec),
              0);
    std::vector<Write> w = {
        {MBT_F(stOutput.load_a), 1020},      {MBT_F(stOutput.load_b), 1021},     {MBT_F(stOutput.load_c), 1022},
        {MBT_F(stBypass.vol_a), 1026},       {MBT_F(stBypass.vol_b), 1027},      {MBT_F(stBypass.vol_c), 1028},
        {MBT_F(stBypass.freq_f), 1029},      {MBT_F(stBattery.vol_remain), 1036}, {MBT_F(stBattery.min_remain), 1037},
        {MBT_F(stBattery.temp_f), na},       {MBT_F(stBypass.cur_a), na},        {MBT_F(stBypass.cur_b), na},
        {MBT_F(stBypass.cur_c), na},         {MBT_F(stBypass.truepower_a), na},  {MBT_F(stBypass.truepower_b), na},
        {MBT_F(stBypass.truepower_c), na},
    };
    mbtest::expect_writes(before, rec, w, {}, "hi33 index 2");
}

// Status words 30080 to 30090. Bits 30081.15 (input) and 30083.14 (output) are set in the
// background of the sweep: clear, they raise the input and output alarms on their own and
// would hide the other terms of those alarms.
TEST(KstarHi33, StatusBits) {
    // What step 3 gives with just the two background bits set: source 3, battery status 2, and NA
    // for the eight alarms the unit has no bit for. A field added to the status table of the
    // plugin has to be added here too.
    std::vector<Write> clear = {
        {MBT_F(stSelf.batt_float), 0},      {MBT_F(stAlarm.test_in_prog), 0},   {MBT_F(stSelf.rectifier_run), 0},
        {MBT_F(stSelf.input_switch), 0},    {MBT_F(stAlarm.input_bad), 0},      {MBT_F(stAlarm.on_bypass), 0},
        {MBT_F(stAlarm.on_batt), 0},        {MBT_F(stSelf.batt_charge), 0},     {MBT_F(stSelf.inverter_run), 0},
        {MBT_F(stSelf.output_switch), 0},   {MBT_F(stAlarm.output_bad), 0},     {MBT_F(stAlarm.fan_fail), 0},
        {MBT_F(stAlarm.low_batt), 0},       {MBT_F(stAlarm.depleted_batt), 0},  {MBT_F(stAlarm.charger_fail), 0},
        {MBT_F(stAlarm.batt_bad), 0},       {MBT_F(stAlarm.fuse_fail), 0},      {MBT_F(stAlarm.bypass_bad), 0},
        {MBT_F(stAlarm.general_fault), 0},  {MBT_F(stAlarm.output_overload), 0}, {MBT_F(stAlarm.temp_bad), 0},
        {MBT_F(stSelf.batt_switch), 0},     {MBT_F(stSelf.bypass_switch), 0},   {MBT_F(stBattery.status_f), 2},
        {MBT_F(stOutput.output_source), 3}, {MBT_F(stAlarm.outoff_as_req), na}, {MBT_F(stAlarm.upsoff_as_req), na},
        {MBT_F(stAlarm.ups_output_off), na}, {MBT_F(stAlarm.ups_sys_off), na},  {MBT_F(stAlarm.diag_test_fail), na},
        {MBT_F(stAlarm.await_power), na},   {MBT_F(stAlarm.shut_pending), na},  {MBT_F(stAlarm.shut_imminent), na},
    };
    const Write input_bad = {MBT_F(stAlarm.input_bad), 1}, charger = {MBT_F(stAlarm.charger_fail), 1},
                batt_bad = {MBT_F(stAlarm.batt_bad), 1}, bypass_bad = {MBT_F(stAlarm.bypass_bad), 1},
                general = {MBT_F(stAlarm.general_fault), 1}, batt_float = {MBT_F(stSelf.batt_float), 1};
    // A row lists all fields that leave the clear state, so a bit with derived effects needs
    // several: 30083.8 changes on_batt, batt_charge and the source. 30081.10, 30083.9 and 30083.10
    // have no row because alone they change nothing: the first only blocks on_batt, and the other
    // two are needed together for inverter_run.
    std::vector<mbtest::BitEffect> effects = {
        {30081, 6, {batt_float}},
        {30081, 7, {batt_float}},
        {30081, 9, {{MBT_F(stAlarm.test_in_prog), 1}}},
        {30081, 14, {{MBT_F(stSelf.rectifier_run), 1}}},
        {30085, 1, {input_bad}},
        {30086, 6, {input_bad}},
        {30086, 7, {input_bad}},
        {30086, 15, {input_bad}},
        {30083, 7, {{MBT_F(stAlarm.on_bypass), 1}, {MBT_F(stOutput.output_source), 4}}},
        {30083, 8, {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stSelf.batt_charge), 1}, {MBT_F(stOutput.output_source), 5}}},
        {30085, 13, {{MBT_F(stAlarm.output_bad), 1}}},
        {30085, 6, {{MBT_F(stAlarm.fan_fail), 1}}},
        {30086, 8, {{MBT_F(stAlarm.low_batt), 1}, {MBT_F(stBattery.status_f), 3}}},
        {30086, 10, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
        {30086, 11, {charger}},
        {30086, 12, {charger}},
        {30086, 13, {batt_bad}},
        {30090, 15, {batt_bad}},
        {30087, 2, {{MBT_F(stAlarm.fuse_fail), 1}}},
        {30087, 7, {bypass_bad}},
        {30088, 9, {bypass_bad}},
        {30087, 8, {general}},  {30087, 9, {general}},  {30087, 10, {general}}, {30087, 11, {general}},
        {30087, 12, {general}}, {30087, 13, {general}}, {30087, 14, {general}}, {30087, 15, {general}},
        {30088, 12, {{MBT_F(stAlarm.output_overload), 1}}},
        {30090, 14, {{MBT_F(stAlarm.temp_bad), 1}}},
    };
    mbtest::sweep_bits(plugin(), 3, kAddr, kFn, 30080, 11, base(), clear, effects, "hi33 status",
                       {{30081, 15}, {30083, 14}});
}

// Terms that only show in combination: negated bits, and the two-bit conditions.
TEST(KstarHi33, StatusCombinations) {
    struct Case {
        const char *what;
        // Pairs of register and word. The list only refers to its values, which live as long as
        // cases because it is brace-initialised in place; a Case copied to outlive cases would
        // refer to dead storage.
        std::initializer_list<std::pair<int, uint16_t>> regs;
        std::vector<Write> expect;
    };
    // Bit n is worth 1 << n, so 0x0180 in 30083 sets bits 7 and 8. Each blocks the alarm of the
    // other, which leaves source 3. 0x0100 alone means battery, until 0x0400 sets 30081.10 and
    // cancels it. 0x0500 in 30086 sets the low and the depleted bit: both alarms are raised, but
    // the status is 3, so low wins.
    const Case cases[] = {
        {"switches open",
         {},
         {{MBT_F(stSelf.input_switch), 1}, {MBT_F(stAlarm.input_bad), 1}, {MBT_F(stSelf.output_switch), 1},
          {MBT_F(stAlarm.output_bad), 1}}},
        {"on battery",
         {{30083, 0x0100}},
         {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stSelf.batt_charge), 1}, {MBT_F(stAlarm.on_bypass), 0},
          {MBT_F(stOutput.output_source), 5}}},
        {"battery and bypass bits",
         {{30083, 0x0180}},
         {{MBT_F(stAlarm.on_batt), 0}, {MBT_F(stSelf.batt_charge), 0}, {MBT_F(stAlarm.on_bypass), 0},
          {MBT_F(stOutput.output_source), 3}}},
        {"battery bit with 30081.10",
         {{30083, 0x0100}, {30081, 0x0400}},
         {{MBT_F(stAlarm.on_batt), 0}, {MBT_F(stSelf.batt_charge), 0}, {MBT_F(stOutput.output_source), 3}}},
        {"inverter needs both bits", {{30083, 0x0600}}, {{MBT_F(stSelf.inverter_run), 1}}},
        {"inverter one bit", {{30083, 0x0200}}, {{MBT_F(stSelf.inverter_run), 0}}},
        {"low before depleted",
         {{30086, 0x0500}},
         {{MBT_F(stAlarm.low_batt), 1}, {MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 3}}},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = base();
        ASSERT_EQ(mbtest::parse_with(plugin(), 3, mbtest::reg_reply(kAddr, kFn, mbtest::regs_with(30080, 11, c.regs)), &rec), 0)
            << c.what;
        // Only the listed fields are compared. 30081.15 and 30083.14 are clear in all these rows,
        // so input_bad and output_bad are raised throughout, and a full comparison would have to
        // list them each time.
        for (const Write &w : c.expect) EXPECT_EQ(mbtest::word_at(rec, w.off), w.value) << c.what << " @" << w.off;
    }
}

TEST(KstarHi33, RejectedReplies) {
    // Register counts of steps 1 to 3, picked by idx - 1. They have to agree with the step table,
    // or a reply would already have the wrong length before it is damaged.
    const uint16_t counts[] = {14, 18, 11};
    for (int idx = 1; idx <= 3; ++idx)
        mbtest::check_rejections(plugin(), idx,
                                 mbtest::reg_reply(kAddr, kFn, std::vector<uint16_t>(counts[idx - 1], 0xA5A5)), base());
    UPS_DATA_ST rec = base(), before = rec;
    // 0 and 4 lie just outside the three steps. The reply itself is well formed, so the 3 is owed
    // to the step number.
    for (int idx : {0, 4})
        EXPECT_EQ(mbtest::parse_with(plugin(), idx, mbtest::reg_reply(kAddr, kFn, std::vector<uint16_t>(14, 0)), &rec), 3);
    EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
}

}  // namespace
