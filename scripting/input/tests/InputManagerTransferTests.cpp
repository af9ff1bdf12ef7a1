/*
 * Checks how InputManager's axis table and physical-key flag are written to bytes and read back.
 * Data in the current layout goes through both the plain read and the read checked against a type
 * tree, and the tree itself is compared field by field. The structs in the anonymous namespace
 * write an older layout, which the checked read must bring up to date. Buttons are key codes in
 * memory but key names in the data, so expectations go through KeyNameToCode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/input/InputManager.h"

namespace
{
    // An axis of an older layout that stores only its name and positive button.
    struct StoredNamedButton
    {
        // Member names become field names in the stored tree, so they must match those of the
        // current axis; a renamed one would no longer be found by the read.
        core::string m_Name;
        core::string positiveButton;
        static const char* GetTypeString() { return "InputAxis"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(m_Name);
            TRANSFER(positiveButton);
        }
    };

    // No version is set here or in the axis, whereas the current tree carries 2 on the root and 3
    // on the axis.
    struct InputManagerV1
    {
        std::vector<StoredNamedButton> m_Axes;
        bool m_UsePhysicalKeys = false;
        static const char* GetTypeString() { return "InputManager"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(m_Axes);
            TRANSFER(m_UsePhysicalKeys);
        }
    };

    // Keeps table order and duplicates, so comparing the result also checks the number and order
    // of rows.
    std::vector<std::string> AxisNames(InputManager& input)
    {
        std::vector<std::string> names;
        for (const InputAxis& axis : input.GetAxes())
            names.emplace_back(axis.m_Name.c_str(), axis.m_Name.size());
        return names;
    }
}

TEST(InputManagerTransfer, StreamedRoundTripKeepsEveryStoredFieldAndStoresKeyNames)
{
    InputManager source(MemLabelId::Default);
    // A new manager starts with default axes, which would otherwise add to the byte count expected
    // below.
    source.GetAxes().clear();
    InputAxis& steer = source.GetAxes().emplace_back("Steer");
    steer.descriptiveName.AssignChars("Turn", 4);
    steer.descriptiveNegativeName.AssignChars("Back", 4);
    steer.positiveButton = KeyNameToCode("right");
    steer.negativeButton = KeyNameToCode("left");
    steer.altPositiveButton = KeyNameToCode("joystick 2 button 5");
    // Code 0 is written as an empty name, just the 4-byte length, and comes back as 0.
    steer.altNegativeButton = 0;
    steer.gravity = 2.5f;
    steer.dead = 0.25f;
    steer.sensitivity = 4.0f;
    steer.snap = true;
    steer.invert = true;
    steer.type = InputAxis::kJoystickAxis;
    steer.axis = 3;
    steer.joyNum = 4;
    source.SetUsePhysicalKeys(true);

    const dynamic_array<uint8_t> bytes = WriteObject(source);
    // Count 4; strings as length + bytes padded to 4 (12+8+8+8+12+4+24); three floats 12;
    // two bools padded to 4; three ints 12; then the flag padded to 4.
    EXPECT_EQ(bytes.size(), 4u + 76u + 12u + 4u + 12u + 4u);
    // The length is passed because the data holds zero bytes, at which a plain C string would end.
    const std::string stream(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_NE(stream.find("joystick 2 button 5"), std::string::npos) << "buttons are stored by name";

    InputManager target(MemLabelId::Default);
    ASSERT_TRUE(ReadObject(bytes, target));
    ASSERT_EQ(target.GetAxes().size(), 1u) << "the stored table replaces the defaults";
    const InputAxis& read = target.GetAxes()[0];
    EXPECT_STREQ(read.m_Name.c_str(), "Steer");
    // The hash has no field in the data, so the read has to compute it from the name.
    EXPECT_EQ(read.nameHash, HashInputAxisName("Steer"));
    EXPECT_STREQ(read.descriptiveName.c_str(), "Turn");
    EXPECT_STREQ(read.descriptiveNegativeName.c_str(), "Back");
    EXPECT_EQ(read.positiveButton, steer.positiveButton);
    EXPECT_EQ(read.negativeButton, steer.negativeButton);
    EXPECT_EQ(read.altPositiveButton, 375);
    EXPECT_EQ(read.altNegativeButton, 0);
    EXPECT_EQ(read.gravity, 2.5f);
    EXPECT_EQ(read.dead, 0.25f);
    EXPECT_EQ(read.sensitivity, 4.0f);
    EXPECT_TRUE(read.snap);
    EXPECT_TRUE(read.invert);
    EXPECT_EQ(read.type, InputAxis::kJoystickAxis);
    EXPECT_EQ(read.axis, 3);
    EXPECT_EQ(read.joyNum, 4);
    EXPECT_TRUE(target.GetUsePhysicalKeys());

    // The type-checked read of current data takes the table as stored.
    InputManager safeTarget(MemLabelId::Default);
    TypeTree tree;
    BuildObjectTree(source, tree);
    ASSERT_TRUE(SafeReadObject(bytes, tree, safeTarget));
    EXPECT_EQ(AxisNames(safeTarget), std::vector<std::string>{ "Steer" });
    EXPECT_EQ(safeTarget.GetAxes()[0].altPositiveButton, 375);
}

TEST(InputManagerTransfer, TypeTreeNamesTheAxisFieldsAndVersions)
{
    InputManager input(MemLabelId::Default);
    TypeTree tree;
    BuildObjectTree(input, tree);
    // The root names the registered class; this test program registers none.
    std::vector<std::string> fields = DescribeTree(tree);
    fields.erase(fields.begin());
    // Leading spaces give the depth, and a string expands to an array of a size and chars. The
    // order is that of the stored bytes, so negativeButton comes before positiveButton.
    const std::vector<std::string> expected = {
        " m_Axes:vector",
        "  Array:Array",
        "   size:int",
        "   data:InputAxis",
        "    m_Name:string",
        "     Array:Array",
        "      size:int",
        "      data:char",
        "    descriptiveName:string",
        "     Array:Array",
        "      size:int",
        "      data:char",
        "    descriptiveNegativeName:string",
        "     Array:Array",
        "      size:int",
        "      data:char",
        "    negativeButton:string",
        "     Array:Array",
        "      size:int",
        "      data:char",
        "    positiveButton:string",
        "     Array:Array",
        "      size:int",
        "      data:char",
        "    altNegativeButton:string",
        "     Array:Array",
        "      size:int",
        "      data:char",
        "    altPositiveButton:string",
        "     Array:Array",
        "      size:int",
        "      data:char",
        "    gravity:float",
        "    dead:float",
        "    sensitivity:float",
        "    snap:bool",
        "    invert:bool",
        "    type:int",
        "    axis:int",
        "    joyNum:int",
        " m_UsePhysicalKeys:bool",
    };
    EXPECT_EQ(fields, expected);
    // The root is node 0, so node 4 is the fourth line of the list above, data:InputAxis: the
    // manager and its axis carry separate versions.
    EXPECT_EQ(tree.Node(0).m_Version, 2);
    EXPECT_EQ(tree.Node(4).m_Version, 3);
}

TEST(InputManagerTransfer, FirstVersionDataGainsSubmitAndCancelAndKeepsButtonsItLacks)
{
    InputManagerV1 stored;
    stored.m_Axes.push_back({ core::string("Dash"), core::string("space") });
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "InputManager", tree);

    InputManager input(MemLabelId::Default);
    // Taken before the read, because Dash is loaded over row 0 and the data has no negative button
    // to replace this one.
    const int32_t firstRowNegative = input.GetAxes()[0].negativeButton;
    ASSERT_TRUE(SafeReadObject(bytes, tree, input));
    // One stored axis becomes four: the upgrade appends two Submit rows and a Cancel row, while
    // the other defaults are gone.
    EXPECT_EQ(AxisNames(input), (std::vector<std::string>{ "Dash", "Submit", "Submit", "Cancel" }));
    const InputAxis& dash = input.GetAxes()[0];
    EXPECT_EQ(dash.nameHash, HashInputAxisName("Dash"));
    EXPECT_EQ(dash.positiveButton, KeyNameToCode("space"));
    EXPECT_EQ(dash.negativeButton, firstRowNegative) << "a button missing from the data keeps its code";

    input.SetKeyState(KeyNameToCode("space"), true);
    EXPECT_TRUE(input.GetButton("Dash"));
}
