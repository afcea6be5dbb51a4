/*
 * Drives the device record store through its mdb_dev_* calls and checks what comes back, in places
 * also against the raw bytes under keys such as "dev:5.2:mng". The usual path is to build a record
 * with a fixture helper, store it, read it into a separate variable and compare. States that the
 * setters refuse or would not produce, such as short records or an oversized count, are planted
 * with mdbif_set instead. Each test writes the records it needs before it reads them.
 */
#include "devstore.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "devstore_fixture.h"
#include "mdbif.h"

using namespace qxtest;

namespace {

class DevStore : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so this member is constructed before
    // the test body and destroyed after it. The tests rely on that lifetime alone and do not touch
    // it by name.
    DevStoreEnv env_;
};

// The bytes stored under `key`, or "<missing>".
std::string stored(const std::string &key) {
    std::vector<char> buf(16384);
    // `len` goes in as the capacity and comes back as the record length. The string is built from
    // that length, so zero bytes inside a binary record are kept. A status other than MDBIF_OK
    // gives "<missing>", whatever its cause.
    int len = (int)buf.size();
    if (mdbif_get(key.c_str(), buf.data(), &len) != MDBIF_OK) return "<missing>";
    return std::string(buf.data(), len);
}

TEST_F(DevStore, ManagementRecordRoundTripUnderItsKey) {
    DEV_MANAGE_ST mng = make_mng(42, "UPS room A");
    set_text(mng.IP, "192.168.1.20");
    mng.port = 502;
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_dev_mng(5, 2, &mng));
    // The comparison covers the whole struct, padding included, so the setter has to store the
    // caller's bytes unchanged. The explicit length keeps the text from ending at the first zero
    // byte.
    EXPECT_EQ(std::string((const char *)&mng, sizeof mng), stored("dev:5.2:mng"));

    DEV_MANAGE_ST back;
    // The 0xAA fill makes bytes that the getter leaves unwritten show up in the memcmp below.
    memset(&back, 0xAA, sizeof back);
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_dev_mng(5, 2, &back));
    EXPECT_EQ(0, memcmp(&mng, &back, sizeof mng));
    // Only index 2 was written. Index 3 under the same first number is a different device and must
    // not fall back to it.
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get_dev_mng(5, 3, &back));
    EXPECT_EQ(MDB_DEV_ERR_ARG, mdb_dev_get_dev_mng(5, 2, nullptr));
}

TEST_F(DevStore, DataPointDefinitionsKeepTheirOrderAndCountOnce) {
    // Id 7 is set twice, so four calls leave three definitions. The second call has to replace the
    // first one without adding another list entry, and 7 keeps its first position: 29000, 7,
    // 29001, which is the order of insertion and not of number.
    for (uint32_t id : {29000u, 7u, 29001u, 7u}) {
        TAV_DEV_DATAP_INFO_ST info = make_point_info(MDB_DEV_KIND_INT, "p" + std::to_string(id));
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_info(3, 1, id, &info));
    }
    TAV_DEV_DATAP_BASE_INFO_ST base{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_datap_base_info(3, 1, &base));
    EXPECT_EQ(3, base.DataPNum);
    EXPECT_EQ(0, base.CmdNum);

    TAV_DEV_DATAP_ITEM_ST ids[4] = {};
    ASSERT_EQ(3, mdb_dev_get_datap_list(3, 1, ids, 4));
    EXPECT_EQ(29000u, ids[0].DataId);
    EXPECT_EQ(7u, ids[1].DataId);
    EXPECT_EQ(29001u, ids[2].DataId);
    // A smaller capacity gets the first ids only.
    TAV_DEV_DATAP_ITEM_ST two[3] = {{1}, {1}, {1}};
    // On success the return value is the number of ids written, here the capacity 2 and not the 3
    // that are stored. The third element was preset to 1, so the next check shows that nothing is
    // written past the capacity.
    ASSERT_EQ(2, mdb_dev_get_datap_list(3, 1, two, 2));
    EXPECT_EQ(1u, two[2].DataId);

    TAV_DEV_DATAP_INFO_ST info{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_datap_info(3, 1, 7, &info));
    EXPECT_STREQ("p7", info.Name);
    // A device without records is reported as not found, not as a device with zero counts.
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get_datap_base_info(3, 9, &base));
}

TEST_F(DevStore, ValuesOfEachKindAreSeparateRecords) {
    MDB_DEV_POINT_ST v = make_double_point(12.5, 10);
    MDB_DEV_POINT_STR_ST s = make_str_point("abc");
    MDB_DEV_POINT_EXP_ST e = make_exp("[1]+[2]", 3);
    // All three records use device 3.1 and id 100. They can only coexist because the record kind
    // is part of the key: datap, datap_str and datap_exp. If two kinds shared a key, the later
    // write would replace the earlier one and the reads below would fail.
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap(3, 1, 100, &v));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_str(3, 1, 100, &s));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_exp(3, 1, 100, &e));
    MDB_DEV_POINT_ST v2{};
    MDB_DEV_POINT_STR_ST s2{};
    MDB_DEV_POINT_EXP_ST e2{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_datap(3, 1, 100, &v2));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_datap_str(3, 1, 100, &s2));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_datap_exp(3, 1, 100, &e2));
    EXPECT_EQ(MDB_DEV_KIND_DOUBLE, v2.ucType);
    EXPECT_EQ(10, v2.ucPrecision);
    EXPECT_DOUBLE_EQ(12.5, v2.data.dVal);
    EXPECT_STREQ("abc", s2.szText);
    EXPECT_STREQ("[1]+[2]", e2.szText);
    EXPECT_EQ(3, e2.ExpNum);
    EXPECT_NE("<missing>", stored("dev:3.1:datap:100"));
    EXPECT_NE("<missing>", stored("dev:3.1:datap_str:100"));
    EXPECT_NE("<missing>", stored("dev:3.1:datap_exp:100"));
}

TEST_F(DevStore, CommandsAreReplacedByIdAndFoundByType) {
    TAV_DEV_CMD_ST colour = make_cmd(501, "colour", 17, {9001, 9002, 9003});
    TAV_DEV_CMD_ST reset = make_cmd(502, "reset", 4, {9004});
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd(8, 0, &colour));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd(8, 0, &reset));
    set_text(colour.Name, "light colour");
    // Storing id 501 again must overwrite its entry where it stands. The list below therefore
    // still has two commands, with 501 first under its new name.
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd(8, 0, &colour));
    const int types[] = {17, 18, 19, 4};
    for (uint32_t i = 0; i < 4; ++i) {
        // Each pass ties an id, a type and a value together: i = 2 gives parameter 9003, type 19,
        // value 20, which is what the search for type 19 further down expects.
        TAV_DEV_CMD_PARAM_ST p = make_param(9001 + i, "param" + std::to_string(i), types[i], 10 * (int)i);
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd_param(8, 0, 9001 + i, &p));
    }

    TAV_DEV_DATAP_BASE_INFO_ST base{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_datap_base_info(8, 0, &base));
    EXPECT_EQ(0, base.DataPNum);
    EXPECT_EQ(2, base.CmdNum);
    TAV_DEV_CMD_ST list[2] = {};
    ASSERT_EQ(2, mdb_dev_get_cmd_list(8, 0, list, 2));
    EXPECT_EQ(501u, list[0].CmdId);
    EXPECT_STREQ("light colour", list[0].Name);
    EXPECT_EQ(502u, list[1].CmdId);

    int cmdId = 0;
    // The lookup goes from a type to the command id, which arrives through the pointer while the
    // return value carries the status. Type 99 belongs to neither command and gives NOTFOUND.
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_cmdId_by_type(8, 0, 17, &cmdId));
    EXPECT_EQ(501, cmdId);
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get_cmdId_by_type(8, 0, 99, &cmdId));

    TAV_DEV_CMD_ST info{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_cmd_info(8, 0, 502, &info));
    EXPECT_STREQ("reset", info.Name);
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get_cmd_info(8, 0, 503, &info));

    TAV_DEV_CMD_PARAM_ST p{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_cmd_param_by_type(8, 0, 19, &p));
    EXPECT_EQ(9003u, p.ParamId);
    EXPECT_EQ(20, p.SetValue);
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get_cmd_param_by_type(8, 0, 77, &p));

    TAV_DEV_CMD_ST tooMany = make_cmd(503, "x", 1, {});
    // The count is raised by hand to one more than the id array can hold. The setter must reject
    // it as a bad argument, since a stored count like this would describe ids outside the record.
    tooMany.ParamNum = MDB_DEV_CMD_PARAM_MAX + 1;
    EXPECT_EQ(MDB_DEV_ERR_ARG, mdb_dev_set_cmd(8, 0, &tooMany));
}

TEST_F(DevStore, AlarmCountsFollowTheStoredStates) {
    for (uint32_t id : {60000u, 60001u, 60002u}) {
        TAV_ALARM_EVENT_CONFIG_ST c = make_alarm_conf(id, 29000, 1, "ev");
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_conf(27, 1, id, &c));
    }
    ALARM_STATUS_ST on = make_alarm_stat(1, 1, 1700000000, 3.5), off = make_alarm_stat(1, 0, 0, 0);
    // Events 60000 and 60002 are on and 60001 is off, so three are configured and two are active.
    // Switching 60002 off later must lower the active count to 1, which shows that it follows the
    // latest stored states.
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_stat(27, 1, 60000, &on));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_stat(27, 1, 60001, &off));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_stat(27, 1, 60002, &on));

    TAV_ALARM_EVENT_BASE_INFO_ST base{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_alarm_conf_base_info(27, 1, &base));
    EXPECT_EQ(3, base.EventNum);
    EXPECT_EQ(2, base.ActiveAlarmNum);
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_alarm_stat(27, 1, 60002, &off));
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_alarm_conf_base_info(27, 1, &base));
    EXPECT_EQ(1, base.ActiveAlarmNum);

    ALARM_STATUS_ST st{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_alarm_stat_ex(&st, 27, 1, 60000, 0));
    EXPECT_EQ(1, st.status);
    EXPECT_EQ(1700000000, st.time);
    TAV_ALARM_EVENT_ITEM_ST ids[3] = {};
    ASSERT_EQ(3, mdb_dev_get_alarm_list(27, 1, ids, 3));
    // The list keeps the order in which the configurations were stored, so position 1 is 60001
    // even though that alarm is off.
    EXPECT_EQ(60001u, ids[1].EventId);
}

// Records in the memory database may come from anywhere: a value of the wrong size is
// refused and the caller's record stays as it was.
TEST_F(DevStore, StoredRecordsOfTheWrongSizeAreRefused) {
    const std::string shortRec(10, 'x');
    ASSERT_EQ(MDBIF_OK, mdbif_set("dev:1.1:mng", shortRec.data(), (int)shortRec.size()));
    ASSERT_EQ(MDBIF_OK, mdbif_set("dev:1.1:datap:5", shortRec.data(), (int)shortRec.size()));
    // Six bytes are one whole 4-byte id and half of a second one, so no valid list has this
    // length.
    ASSERT_EQ(MDBIF_OK, mdbif_set("dev:1.1:datap_list", shortRec.data(), 6));  // not a multiple of 4
    ASSERT_EQ(MDBIF_OK, mdbif_set("dev:1.1:cmd_list", shortRec.data(), 10));

    DEV_MANAGE_ST mng;
    memset(&mng, 0x5A, sizeof mng);
    EXPECT_EQ(MDB_DEV_ERR_SIZE, mdb_dev_get_dev_mng(1, 1, &mng));
    // The 0x5A pattern must survive, so the getter has to compare sizes before it copies anything
    // to the caller.
    EXPECT_EQ(0x5A, ((unsigned char *)&mng)[0]);
    MDB_DEV_POINT_ST v;
    EXPECT_EQ(MDB_DEV_ERR_SIZE, mdb_dev_get_datap(1, 1, 5, &v));
    TAV_DEV_DATAP_ITEM_ST ids[4];
    EXPECT_EQ(MDB_DEV_ERR_SIZE, mdb_dev_get_datap_list(1, 1, ids, 4));
    TAV_DEV_DATAP_BASE_INFO_ST base{};
    // The counts are taken from the stored lists, so a malformed list makes this call fail instead
    // of yielding a rounded count.
    EXPECT_EQ(MDB_DEV_ERR_SIZE, mdb_dev_get_datap_base_info(1, 1, &base));
    TAV_DEV_DATAP_INFO_ST info = make_point_info(1, "x");
    EXPECT_EQ(MDB_DEV_ERR_SIZE, mdb_dev_set_datap_info(1, 1, 5, &info));  // cannot extend a broken list
    TAV_DEV_CMD_ST cmd = make_cmd(1, "c", 1, {});
    EXPECT_EQ(MDB_DEV_ERR_SIZE, mdb_dev_set_cmd(1, 1, &cmd));
    // The list under this key is still malformed, yet the answer is ERR_ARG and not ERR_SIZE: the
    // negative capacity is reported ahead of the state of the record.
    EXPECT_EQ(MDB_DEV_ERR_ARG, mdb_dev_get_datap_list(1, 1, ids, -1));
}

// A stored command whose ParamNum exceeds its id array is searched within the array only.
TEST_F(DevStore, ParameterSearchStaysInsideTheCommandRecord) {
    std::vector<TAV_DEV_CMD_ST> cmds(1, make_cmd(1, "c", 1, {}));
    // mdb_dev_set_cmd refuses such a count, so the record is written below with mdbif_set. Its
    // size is right and only the count inside it is wrong.
    cmds[0].ParamNum = 0xFFFFFFFFu;
    for (uint32_t j = 0; j < MDB_DEV_CMD_PARAM_MAX; ++j) cmds[0].ParamIds[j] = 100 + j;
    ASSERT_EQ(MDBIF_OK, mdbif_set("dev:2.0:cmd_list", cmds.data(), (int)sizeof(TAV_DEV_CMD_ST)));
    // Only the id in the last array slot gets a parameter record. The search must pass over the
    // earlier ids, which have none, and still reach the final slot.
    TAV_DEV_CMD_PARAM_ST last = make_param(100 + MDB_DEV_CMD_PARAM_MAX - 1, "last", 5);
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_cmd_param(2, 0, last.ParamId, &last));
    TAV_DEV_CMD_PARAM_ST p{};
    ASSERT_EQ(MDB_DEV_OK, mdb_dev_get_cmd_param_by_type(2, 0, 5, &p));
    EXPECT_STREQ("last", p.Name);
    // No parameter has type 6, so the search runs through all ids. It has to end at the array
    // bound, because the stored count would carry it far beyond the record.
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get_cmd_param_by_type(2, 0, 6, &p));
}

TEST_F(DevStore, RawReadReportsLengthsAsStored) {
    // The text has 19 characters, and with its terminating zero it fills the 20 bytes.
    const char data[20] = "0123456789abcdefghi";
    ASSERT_EQ(MDBIF_OK, mdbif_set("plain", data, 20));
    std::vector<char> buf(20);
    int len = (int)buf.size();
    EXPECT_EQ(MDB_DEV_OK, mdb_dev_get("plain", buf.data(), &len));
    EXPECT_EQ(20, len);
    EXPECT_EQ(0, memcmp(data, buf.data(), 20));

    std::vector<char> small(19, 0);
    // The buffer is one byte too small. The call must fail, leave the buffer untouched and set
    // `len` to the full 20, which a caller can use to size a second attempt.
    len = (int)small.size();
    EXPECT_EQ(MDB_DEV_ERR_SIZE, mdb_dev_get("plain", small.data(), &len));
    EXPECT_EQ(20, len);
    EXPECT_EQ(std::vector<char>(19, 0), small);

    len = 20;
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get("nosuch", buf.data(), &len));
    EXPECT_EQ(0, len);
    // `len` is set to 20 again so that the 0 checked afterwards can only come from this call.
    len = 20;
    EXPECT_EQ(MDB_DEV_ERR_ARG, mdb_dev_get("", buf.data(), &len));
    EXPECT_EQ(0, len);
}

TEST_F(DevStore, ClearRemovesOneDeviceOnly) {
    DEV_MANAGE_ST mng = make_mng(1, "a");
    TAV_DEV_DATAP_INFO_ST info = make_point_info(1, "x");
    MDB_DEV_POINT_ST v = make_int_point(4);
    // Indexes 2 and 20 are chosen because "dev:5.2" is also the beginning of "dev:5.20". Clearing
    // by that prefix without the colon after it would remove both devices.
    for (int index : {2, 20}) {
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_dev_mng(5, index, &mng));
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap_info(5, index, 1, &info));
        ASSERT_EQ(MDB_DEV_OK, mdb_dev_set_datap(5, index, 1, &v));
    }
    EXPECT_EQ(4, mdb_dev_clear(5, 2));  // mng, datap_list, datap_info:1, datap:1
    EXPECT_EQ(MDB_DEV_ERR_NOTFOUND, mdb_dev_get_dev_mng(5, 2, &mng));
    EXPECT_EQ(MDB_DEV_OK, mdb_dev_get_dev_mng(5, 20, &mng));
    EXPECT_EQ(MDB_DEV_OK, mdb_dev_get_datap(5, 20, 1, &v));
}

}  // namespace
