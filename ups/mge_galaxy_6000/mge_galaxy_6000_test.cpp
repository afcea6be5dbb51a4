// libups_mge_galaxy_6000 through dlopen: three kinds of unit chosen by is_nxl_bypass.
#include "modbus_plugin_testkit.h"

namespace {

using mbtest::plugin;
using mbtest::Write;
// Matches the address in the literal request frames checked below, whose first byte is 0x01.
const uint8_t kAddr = 1;
const int32_t na = UPS_VALUE_NA;

// The kind has to be set before parsing, since the map picks its entries from this byte of the
// record and not from anything in the reply.
UPS_DATA_ST base(uint8_t kind) {
    UPS_DATA_ST rec = mbtest::record_at(kAddr);
    rec.stManager.is_nxl_bypass = kind;
    return rec;
}

// Binds the plug-in under test so that the cases below name just the index, reply and record.
int parse(int idx, const mbtest::Bytes &b, UPS_DATA_ST *rec) { return mbtest::parse_with(plugin(), idx, b, rec); }

// Besides the table, two complete request frames are compared byte by byte, one for registers and
// one for coils. The coil reply length is 240 / 8 + 5 = 35.
TEST(MgeGalaxy6000, GettersAndPollTable) {
    mbtest::check_getters(plugin(), 8, "梅兰日兰", "MGE", 18, "GALAXY 6000", "GALAXY 6000");
    mbtest::check_poll_table(plugin(),
                             {{3, 256, 36, 77}, {3, 320, 22, 49}, {3, 384, 10, 25}, {3, 416, 4, 13}, {3, 448, 4, 13},
                              {3, 512, 10, 25}, {1, 1024, 240, 35}},
                             false);
    UPS_MANAGER_ST mgr{};
    // The request takes its slave address from this field, in line with MB_ADDR_PARALLEL in the
    // model.
    mgr.parallel_addr = 1;
    mbtest::Bytes buf(8);
    ASSERT_EQ(plugin().poll_cmd(1, buf.data(), 8, reinterpret_cast<const uint8_t *>(&mgr)), 8);
    // Address 1, function 3, start 0x0100 = 256, count 0x0024 = 36, then the CRC with its low byte
    // first.
    EXPECT_EQ(buf, (mbtest::Bytes{0x01, 0x03, 0x01, 0x00, 0x00, 0x24, 0x44, 0x2D}));
    ASSERT_EQ(plugin().poll_cmd(7, buf.data(), 8, reinterpret_cast<const uint8_t *>(&mgr)), 8);
    // Function 1 with start 0x0400 = 1024 and count 0x00F0 = 240, the coil step.
    EXPECT_EQ(buf, (mbtest::Bytes{0x01, 0x01, 0x04, 0x00, 0x00, 0xF0, 0x3D, 0x7E}));
}

// Register r holds r - 200 in every reply.
mbtest::Bytes numbered(uint16_t first, uint16_t count) {
    // Gives neighbouring registers different values, so an entry that reads the wrong register
    // yields a wrong number. Register 256 holds 56, which the current map turns into 560.
    return mbtest::reg_reply(kAddr, 3, mbtest::regs(first, count, [](int r) { return r - 200; }));
}

// Runs the six register steps for each kind. Every step starts again from the untouched record, so
// its expected list holds that step's writes alone.
TEST(MgeGalaxy6000, MeasurementsPerKind) {
    // Kinds: 0 unitary, 1 parallel, 5 (any other value) static switch.
    for (uint8_t kind : {0, 1, 5}) {
        // The static switch lacks the input side and the parallel unit lacks the bypass side; the
        // unitary unit has both. These two flags choose between a number and NA in the
        // expectations below.
        bool input = kind != 5, bypass = kind != 1;
        std::string k = "kind " + std::to_string(kind);
        UPS_DATA_ST rec = base(kind), before = rec;
        ASSERT_EQ(parse(1, numbered(256, 36), &rec), 0);
        const char *model = kind == 0 ? "galaxy 6000 unitary" : kind == 1 ? "galaxy 6000 parallel" : "galaxy 6000 SS";
        // Input currents come from 256 on, bypass from 265 and output from 268, hence 560, 650 and
        // 680 for phase a.
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stInput.num_line), 3}, {MBT_F(stOutput.num_line), 3}, {MBT_F(stBypass.num_line), 3},
                               {MBT_F(stSelf.ups_type), 0}, {MBT_F(stBypass.truepower_a), na},
                               {MBT_F(stBypass.truepower_b), na}, {MBT_F(stBypass.truepower_c), na},
                               {MBT_F(stInput.cur_a), input ? 560 : na}, {MBT_F(stInput.cur_b), input ? 570 : na},
                               {MBT_F(stInput.cur_c), input ? 580 : na}, {MBT_F(stBypass.cur_a), bypass ? 650 : na},
                               {MBT_F(stBypass.cur_b), bypass ? 660 : na}, {MBT_F(stBypass.cur_c), bypass ? 670 : na},
                               {MBT_F(stOutput.cur_a), 680}, {MBT_F(stOutput.cur_b), 690}, {MBT_F(stOutput.cur_c), 700}},
                              {{MBT_F(stIdent.manufacturer), "MGE"}, {MBT_F(stIdent.model), model}}, k + " index 1");

        // Without this reset the values stored by index 1 would count as writes of index 2.
        rec = before;
        ASSERT_EQ(parse(2, numbered(320, 22), &rec), 0);
        // Register 320 holds 120 and gives 1200, 329 gives 1290 and 335 gives 1350; the next two
        // phases follow in steps of 10.
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stInput.vol_a), input ? 1200 : na}, {MBT_F(stInput.vol_b), input ? 1210 : na},
                               {MBT_F(stInput.vol_c), input ? 1220 : na}, {MBT_F(stBypass.vol_a), bypass ? 1290 : na},
                               {MBT_F(stBypass.vol_b), bypass ? 1300 : na}, {MBT_F(stBypass.vol_c), bypass ? 1310 : na},
                               {MBT_F(stOutput.vol_a), 1350}, {MBT_F(stOutput.vol_b), 1360}, {MBT_F(stOutput.vol_c), 1370},
                               {MBT_F(stInput.truepower_a), na}, {MBT_F(stInput.truepower_b), na},
                               {MBT_F(stInput.truepower_c), na}},
                              {}, k + " index 2");

        rec = before;
        ASSERT_EQ(parse(3, numbered(384, 10), &rec), 0);
        // Register 384 holds 184 and becomes 184000. This step has no dependence on the kind, so
        // one list serves all three.
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stOutput.truepower_a), 184000}, {MBT_F(stOutput.truepower_b), 185000},
                               {MBT_F(stOutput.truepower_c), 186000}, {MBT_F(stOutput.load_a), na},
                               {MBT_F(stOutput.load_b), na}, {MBT_F(stOutput.load_c), na}},
                              {}, k + " index 3");

        rec = before;
        ASSERT_EQ(parse(4, numbered(416, 4), &rec), 0);
        // All three input phases expect 216 from register 416. Had the map read consecutive
        // registers, phase b would be 217.
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stInput.freq_a), input ? 216 : na}, {MBT_F(stInput.freq_b), input ? 216 : na},
                               {MBT_F(stInput.freq_c), input ? 216 : na}, {MBT_F(stBypass.freq_f), bypass ? 218 : na},
                               {MBT_F(stOutput.freq_f), 219}},
                              {}, k + " index 4");

        rec = before;
        // Written out by hand because the numbered pattern has no negative value. 0xFF9C is -100
        // as a signed register and is expected as the magnitude 1000.
        ASSERT_EQ(parse(5, mbtest::reg_reply(kAddr, 3, {2300, 0xFF9C, 45, 25}), &rec), 0);
        mbtest::expect_writes(before, rec,
                              {{MBT_F(stBattery.vol_f), input ? 23000 : na}, {MBT_F(stBattery.cur_f), input ? 1000 : na},
                               {MBT_F(stBattery.min_remain), input ? 45 : na}, {MBT_F(stBattery.temp_f), input ? 250 : na}},
                              {}, k + " index 5");

        rec = before;
        ASSERT_EQ(parse(6, numbered(512, 10), &rec), 0);
        // Register 521 holds 321, the last of the ten in the reply.
        mbtest::expect_writes(before, rec, {{MBT_F(stConfig.output_power), 321000}}, {}, k + " index 6");
    }
}

// Alarms the map stores as NA for every kind, whatever the coils hold. They are part of each coil
// expectation because the NA is itself a write.
std::vector<Write> na_alarms() {
    return {{MBT_F(stAlarm.outoff_as_req), na}, {MBT_F(stAlarm.upsoff_as_req), na}, {MBT_F(stAlarm.charger_fail), na},
            {MBT_F(stAlarm.ups_output_off), na}, {MBT_F(stAlarm.ups_sys_off), na},  {MBT_F(stAlarm.diag_test_fail), na},
            {MBT_F(stAlarm.await_power), na},   {MBT_F(stAlarm.shut_pending), na},  {MBT_F(stAlarm.test_in_prog), na}};
}

// Takes the first list by value, so appending leaves the caller's vector alone.
std::vector<Write> with(std::vector<Write> a, const std::vector<Write> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sweeps the coils twice. With the breaker coils clear, their inverted terms already hold the
// input, output and bypass alarms at 1 and would hide the other causes, so a second sweep keeps
// those coils set.
TEST(MgeGalaxy6000, CoilsOfAUnitaryUps) {
    // Expected record with all coils at 0. Fields fed by an inverted coil read 1: input_bad and
    // input_switch from 1038, output_bad and output_switch from 1176, bypass_bad and bypass_switch
    // from 1174, batt_switch from 1024. With no battery or bypass alarm, the derived battery
    // status is 2 and the output source 3.
    std::vector<Write> clear = with(na_alarms(), {
        {MBT_F(stAlarm.batt_bad), 0},      {MBT_F(stAlarm.on_batt), 0},       {MBT_F(stAlarm.low_batt), 0},
        {MBT_F(stAlarm.depleted_batt), 0}, {MBT_F(stAlarm.temp_bad), 0},      {MBT_F(stAlarm.input_bad), 1},
        {MBT_F(stAlarm.output_bad), 1},    {MBT_F(stAlarm.output_overload), 0}, {MBT_F(stAlarm.on_bypass), 0},
        {MBT_F(stAlarm.bypass_bad), 1},    {MBT_F(stAlarm.fan_fail), 0},      {MBT_F(stAlarm.general_fault), 0},
        {MBT_F(stAlarm.shut_imminent), 0}, {MBT_F(stSelf.rectifier_run), 0},  {MBT_F(stSelf.inverter_run), 0},
        {MBT_F(stSelf.batt_charge), 0},    {MBT_F(stSelf.batt_float), 0},     {MBT_F(stSelf.batt_switch), 1},
        {MBT_F(stSelf.input_switch), 1},   {MBT_F(stSelf.output_switch), 1},  {MBT_F(stSelf.bypass_switch), 1},
        {MBT_F(stBattery.status_f), 2},    {MBT_F(stOutput.output_source), 3},
    });
    // Effects that are the same in both sweeps. Some coils also move a derived field: on battery
    // gives source 5, on bypass source 4, low battery status 3 and depleted battery status 4. The
    // -1 stands where register maps give a bit number, since a coil has none.
    std::vector<mbtest::BitEffect> common = {
        {1218, -1, {{MBT_F(stAlarm.batt_bad), 1}}},
        {1223, -1, {{MBT_F(stAlarm.on_batt), 1}, {MBT_F(stOutput.output_source), 5}}},
        {1027, -1, {{MBT_F(stAlarm.low_batt), 1}, {MBT_F(stBattery.status_f), 3}}},
        {1026, -1, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
        {1217, -1, {{MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stBattery.status_f), 4}}},
        {1028, -1, {{MBT_F(stAlarm.temp_bad), 1}}},
        {1094, -1, {{MBT_F(stAlarm.output_overload), 1}}},
        {1177, -1, {{MBT_F(stAlarm.on_bypass), 1}, {MBT_F(stOutput.output_source), 4}}},
        {1030, -1, {{MBT_F(stAlarm.fan_fail), 1}}},
        {1033, -1, {{MBT_F(stAlarm.general_fault), 1}}},
        {1089, -1, {{MBT_F(stAlarm.general_fault), 1}}},
        {1257, -1, {{MBT_F(stAlarm.general_fault), 1}}},
        {1041, -1, {{MBT_F(stAlarm.shut_imminent), 1}}},
        {1032, -1, {{MBT_F(stSelf.rectifier_run), 1}}},
        {1226, -1, {{MBT_F(stSelf.inverter_run), 1}}},
        {1025, -1, {{MBT_F(stSelf.batt_charge), 1}}},
        {1031, -1, {{MBT_F(stSelf.batt_float), 1}}},
        {1024, -1, {{MBT_F(stSelf.batt_switch), 0}}},
    };
    auto effects = common;
    // Setting a breaker coil clears the alarm and the switch field together, because both entries
    // use the same inverted coil.
    effects.push_back({1038, -1, {{MBT_F(stAlarm.input_bad), 0}, {MBT_F(stSelf.input_switch), 0}}});
    effects.push_back({1176, -1, {{MBT_F(stAlarm.output_bad), 0}, {MBT_F(stSelf.output_switch), 0}}});
    effects.push_back({1174, -1, {{MBT_F(stAlarm.bypass_bad), 0}, {MBT_F(stSelf.bypass_switch), 0}}});
    // Coils such as 1029 are left out of this effects list: input_bad is already 1 through 1038,
    // so setting them changes nothing.
    mbtest::sweep_bits(plugin(), 7, kAddr, 1, 1024, 240, base(0), clear, effects, "unitary coils");

    // Breakers closed: the other terms of the input and bypass alarms show.
    for (Write &w : clear)
        if (w.off == MBT_F(stAlarm.input_bad) || w.off == MBT_F(stAlarm.output_bad) || w.off == MBT_F(stAlarm.bypass_bad) ||
            w.off == MBT_F(stSelf.input_switch) || w.off == MBT_F(stSelf.output_switch) || w.off == MBT_F(stSelf.bypass_switch))
            w.value = 0;
    // Starts from the common list again, without the three breaker effects, as those coils are now
    // held set.
    auto closed = common;
    // With 1038 set the alarm rests at 0, so each of these coils can raise it alone.
    for (int c : {1029, 1042, 1043}) closed.push_back({c, -1, {{MBT_F(stAlarm.input_bad), 1}}});
    // The same for the six direct bypass terms once 1174 is set.
    for (int c : {1159, 1162, 1180, 1181, 1184, 1185}) closed.push_back({c, -1, {{MBT_F(stAlarm.bypass_bad), 1}}});
    // The last argument names the coils kept at 1 throughout the sweep; the clear list was
    // adjusted to match them.
    mbtest::sweep_bits(plugin(), 7, kAddr, 1, 1024, 240, base(0), clear, closed, "unitary coils, breakers closed",
                       {{1038, 0}, {1176, 0}, {1174, 0}});
}

// Checks the masks on the coil map. A full set of coils shows which fields ignore their coil for a
// given kind, and an empty set shows which fields still react.
TEST(MgeGalaxy6000, CoilsOfParallelUnitAndStaticSwitch) {
    // Everything set: the parallel unit reports no bypass; the static switch only its own.
    std::initializer_list<int> all_set = {1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1038, 1041,
                                          1089, 1094, 1159, 1174, 1176, 1177, 1217, 1218, 1223, 1226, 1257};
    UPS_DATA_ST par = base(1), par_before = par;
    ASSERT_EQ(parse(7, mbtest::bit_reply(kAddr, 1, 1024, 240, all_set), &par), 0);
    // Coils 1159 and 1174 are set, yet bypass_bad is NA and bypass_switch 0, since a parallel unit
    // does not report them. The list also fixes precedence in the derived fields: low and depleted
    // battery together give status 3, not 4, and on battery together with on bypass gives source
    // 4, not 5.
    mbtest::expect_writes(par_before, par, with(na_alarms(), {
        {MBT_F(stAlarm.batt_bad), 1},      {MBT_F(stAlarm.on_batt), 1},       {MBT_F(stAlarm.low_batt), 1},
        {MBT_F(stAlarm.depleted_batt), 1}, {MBT_F(stAlarm.temp_bad), 1},      {MBT_F(stAlarm.input_bad), 1},
        {MBT_F(stAlarm.output_bad), 0},    {MBT_F(stAlarm.output_overload), 1}, {MBT_F(stAlarm.on_bypass), 1},
        {MBT_F(stAlarm.bypass_bad), na},   {MBT_F(stAlarm.fan_fail), 1},      {MBT_F(stAlarm.general_fault), 1},
        {MBT_F(stAlarm.shut_imminent), 1}, {MBT_F(stSelf.rectifier_run), 1},  {MBT_F(stSelf.inverter_run), 1},
        {MBT_F(stSelf.batt_charge), 1},    {MBT_F(stSelf.batt_float), 1},     {MBT_F(stSelf.batt_switch), 0},
        {MBT_F(stSelf.input_switch), 0},   {MBT_F(stSelf.output_switch), 0},  {MBT_F(stSelf.bypass_switch), 0},
        {MBT_F(stBattery.status_f), 3},    {MBT_F(stOutput.output_source), 4},
    }), {}, "parallel");

    // 2 is the first value that unit_kind folds into the static switch and 255 the largest the
    // byte can hold.
    for (uint8_t kind : {2, 5, 255}) {
        for (bool set : {true, false}) {
            UPS_DATA_ST ss = base(kind), before = ss;
            ASSERT_EQ(parse(7, set ? mbtest::bit_reply(kAddr, 1, 1024, 240, all_set)
                                   : mbtest::bit_reply(kAddr, 1, 1024, 240, {}), &ss), 0);
            // bypass_bad is 1 in both runs for different reasons: coil 1159 raises it when all are
            // set, and the inverted coil 1174 raises it when all are clear. Battery status stays 2
            // even with the low and depleted coils set, because those alarms are NA for this kind.
            mbtest::expect_writes(before, ss, with(na_alarms(), {
                {MBT_F(stAlarm.batt_bad), na},     {MBT_F(stAlarm.on_batt), na},      {MBT_F(stAlarm.low_batt), na},
                {MBT_F(stAlarm.depleted_batt), na}, {MBT_F(stAlarm.temp_bad), na},    {MBT_F(stAlarm.input_bad), na},
                {MBT_F(stAlarm.output_bad), set ? 0 : 1}, {MBT_F(stAlarm.output_overload), na},
                {MBT_F(stAlarm.on_bypass), set ? 1 : 0}, {MBT_F(stAlarm.bypass_bad), set ? 1 : 1},
                {MBT_F(stAlarm.fan_fail), na},     {MBT_F(stAlarm.fuse_fail), na},
                {MBT_F(stAlarm.general_fault), set ? 1 : 0}, {MBT_F(stAlarm.shut_imminent), na},
                {MBT_F(stSelf.rectifier_run), 0},  {MBT_F(stSelf.inverter_run), 0},   {MBT_F(stSelf.batt_charge), 0},
                {MBT_F(stSelf.batt_float), 0},     {MBT_F(stSelf.batt_switch), 0},    {MBT_F(stSelf.input_switch), 0},
                {MBT_F(stSelf.output_switch), set ? 0 : 1}, {MBT_F(stSelf.bypass_switch), set ? 0 : 1},
                {MBT_F(stBattery.status_f), 2},    {MBT_F(stOutput.output_source), set ? 4 : 3},
            }), {}, "static switch " + std::to_string(kind) + (set ? " all set" : " all clear"));
        }
    }
}

TEST(MgeGalaxy6000, RejectedReplies) {
    // Register counts of steps 1 to 6 in table order, so each starting reply has the length its
    // step expects. Keep it in line with kSteps.
    const uint16_t counts[] = {36, 22, 10, 4, 4, 10};
    for (int idx = 1; idx <= 6; ++idx)
        mbtest::check_rejections(plugin(), idx, mbtest::reg_reply(kAddr, 3, std::vector<uint16_t>(counts[idx - 1], 1)), base(0));
    // Index 7 needs a coil reply, so it is checked apart from the register steps.
    mbtest::check_rejections(plugin(), 7, mbtest::bit_reply(kAddr, 1, 1024, 240, {1024, 1177}), base(0));
    // A register reply where coils are expected is too short for the map: rejected.
    UPS_DATA_ST rec = base(0), before = rec;
    // Three registers make 6 data bytes, or 48 coils, where the step needs 30 bytes for 240.
    EXPECT_EQ(parse(7, mbtest::reg_reply(kAddr, 1, {1, 2, 3}), &rec), 3);
    // A rejected reply must leave the whole record as it was; the byte comparison shows that
    // nothing was stored before the refusal.
    EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
}

}  // namespace
