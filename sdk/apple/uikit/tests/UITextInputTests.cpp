/*
 * Types, selects and deletes through the host calls that stand in for a device, and checks what
 * fields, text views, toolbars, fonts, localized strings and constraints make of it. Keyboard
 * tests share one route: an editor becomes first responder, the UIHost functions act on whichever
 * editor is active, and delegates, control actions and notifications report back into counters and
 * lists. The active editor, the notification center, the installed font families and the localized
 * strings are shared by the whole process, so a test has to end its editing and empty the tables
 * it filled before the next one runs. Text positions and lengths are counted in bytes of UTF-8,
 * not in characters.
 */
#include "sdk/apple/foundation/NSLocale.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIFont.h"
#include "sdk/apple/uikit/UITextField.h"
#include "sdk/apple/uikit/UIToolbar.h"

#include <gtest/gtest.h>

namespace {

// Serves a field and a text view alike. The tests set the answers before an edit and read the
// counters after it.
class LimitedDelegate : public UITextFieldDelegate, public UITextViewDelegate {
public:
    // Compared with std::string::size(), so it limits bytes: a two-byte character uses up two of
    // the five.
    std::size_t limit = 5;
    bool allowBegin = true;
    int returns = 0;
    int viewChanges = 0;
    bool textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range, const std::string& text) override
    {
        // Size the text would have after the edit: what is there, less the replaced range, plus
        // the new text. Typing "llo" at the end of the 3-byte "h\xC3\xA9" gives 3 - 0 + 3 = 6 and
        // is refused; "ok" over a selected "h" gives 1 - 1 + 2 = 2 and passes. The arithmetic is
        // unsigned, so it counts on range.length being no larger than the text.
        return field.text().size() - range.length + text.size() <= limit;
    }
    bool textFieldShouldReturn(UITextField&) override
    {
        ++returns;
        return true;
    }
    // Read at the moment of asking, so a test can refuse one attempt and allow the next with the
    // same delegate.
    bool textViewShouldBeginEditing(UITextView&) override { return allowBegin; }
    void textViewDidChange(UITextView&) override { ++viewChanges; }
};

// Collects the names of keyboard and end-of-editing notifications in a single list, so a test can
// compare their order across the two sources and not just their number.
class UITextInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The five registrations share the observer key `this`, which lets TearDown drop them with
        // one call.
        for (const auto& name : {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                                 UIKeyboardWillHideNotification, UIKeyboardDidHideNotification,
                                 UITextFieldTextDidEndEditingNotification})
            NSNotificationCenter::defaultCenter().addObserver(
                this, [this](const NSNotification& n) { posted.push_back(n.name); }, name, nullptr);
    }
    // The block captures the fixture, and gtest destroys the fixture after its test while the
    // center lives on. Left registered, the block would write to a dead `posted` at the next
    // test's notification.
    void TearDown() override { NSNotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> posted;
};

// Takes one field from focus to resignation, with a refused edit in between, and counts what the
// delegate, the action and the observers hear of it.
TEST_F(UITextInputTest, FieldEditsThroughTheKeyboardUnderItsDelegate)
{
    auto delegate = std::make_shared<LimitedDelegate>();
    auto field = std::make_shared<UITextField>(CGRectMake(0, 0, 120, 30));
    field->delegate = delegate;
    int changes = 0;
    field->addTarget([&](UIControl&) { ++changes; }, UIControlEventEditingChanged);

    // No editor is active yet, so the text has no taker. This holds only if the tests run before
    // it left no editor with the focus.
    EXPECT_FALSE(UIHostInsertText("x"));
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(UIKeyboard::isVisible());
    EXPECT_TRUE(UIHostInsertText("h\xC3\xA9"));
    // The result says that an editor was there to receive the input, not that its text changed:
    // the delegate refuses and the call still answers true.
    EXPECT_TRUE(UIHostInsertText("llo"));  // would exceed the limit of 5 bytes
    EXPECT_EQ(field->text(), "h\xC3\xA9");
    // Deleting takes the whole character before the caret, here two bytes, so a bare "h" is left
    // and no half character.
    EXPECT_TRUE(UIHostDeleteBackward());
    EXPECT_EQ(field->text(), "h");
    // A range reaching past the end is cut to the text: {0, 99} over the one byte "h" becomes {0,
    // 1}.
    field->setSelectedRange({0, 99});
    EXPECT_EQ(field->selectedRange().length, 1u);
    UIHostInsertText("ok");
    EXPECT_EQ(field->text(), "ok");
    // One each for typing "h\xC3\xA9", deleting and typing "ok". The refused "llo" and the change
    // of selection send no editing-changed event.
    EXPECT_EQ(changes, 3);
    UIHostPressReturn();
    EXPECT_EQ(delegate->returns, 1);

    field->resignFirstResponder();
    EXPECT_FALSE(UIKeyboard::isVisible());
    // The order matters: the keyboard's two hide notifications come before the field's own end of
    // editing. They are compared without running a run loop, so they have to be posted within the
    // calls above.
    EXPECT_EQ(posted, (std::vector<std::string>{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                                                UIKeyboardWillHideNotification, UIKeyboardDidHideNotification,
                                                UITextFieldTextDidEndEditingNotification}));
}

// Covers a text view's whole stay at the keyboard: refused, allowed, taking over from a field, and
// released while it still edits.
TEST_F(UITextInputTest, TextViewMayRefuseToBeginAndTakesLineBreaks)
{
    auto delegate = std::make_shared<LimitedDelegate>();
    auto view = std::make_shared<UITextView>(CGRectMake(0, 840, 480, 30));
    view->delegate = delegate;
    delegate->allowBegin = false;
    EXPECT_FALSE(view->becomeFirstResponder());
    EXPECT_FALSE(UIKeyboard::isVisible());

    delegate->allowBegin = true;
    // Has no delegate, so nothing can refuse its editing.
    auto field = std::make_shared<UITextField>();
    ASSERT_TRUE(field->becomeFirstResponder());
    // Moving focus: the field resigns, the keyboard goes to the view.
    ASSERT_TRUE(view->becomeFirstResponder());
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(UIKeyboard::activeEditor(), view.get());
    UIHostInsertText("a");
    // In a text view the return key is an edit like another: it inserts "\n" and counts as the
    // second change. In the field test above it went to textFieldShouldReturn and left the text
    // alone.
    UIHostPressReturn();
    EXPECT_EQ(view->text(), "a\n");
    EXPECT_EQ(delegate->viewChanges, 2);
    // Drops the only owning pointer while the view is still the active editor. The keyboard has to
    // go down with it, or it would point at a destroyed view.
    view.reset();
    EXPECT_FALSE(UIKeyboard::isVisible());
}

// Asked again while it edits, an editor stays as it is: its editing began once.
TEST(UITextEditor, BecomingFirstResponderAgainWhileEditingBeginsNothingNew)
{
    // Counts two different moments: for the field that editing began, for the view that the
    // delegate was asked whether it may.
    class CountingDelegate : public UITextFieldDelegate, public UITextViewDelegate {
    public:
        int fieldBegins = 0;
        int viewAsks = 0;
        bool allowView = true;
        void textFieldDidBeginEditing(UITextField&) override { ++fieldBegins; }
        bool textViewShouldBeginEditing(UITextView&) override
        {
            ++viewAsks;
            return allowView;
        }
    };
    auto delegate = std::make_shared<CountingDelegate>();
    auto field = std::make_shared<UITextField>();
    field->delegate = delegate;
    ASSERT_TRUE(field->becomeFirstResponder());
    // Answers true, as the field does have the focus, but the count below must stay at one.
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(delegate->fieldBegins, 1);

    auto view = std::make_shared<UITextView>();
    view->delegate = delegate;
    ASSERT_TRUE(view->becomeFirstResponder());
    // Turned to a refusal once the view is editing. A second question would now be answered no, so
    // a true result together with one recorded ask shows that the delegate was not consulted
    // again.
    delegate->allowView = false;
    EXPECT_TRUE(view->becomeFirstResponder()) << "it is the first responder, editing";
    EXPECT_TRUE(view->isFirstResponder());
    EXPECT_EQ(delegate->viewAsks, 1);
    // Ends the editing while the delegate is still alive, and takes the shared keyboard down for
    // the next test.
    view->resignFirstResponder();
}

// Focus moving from one editor to another keeps the keyboard on screen: it is
// not hidden and shown again, and the editor left ends its editing.
TEST_F(UITextInputTest, TheKeyboardStaysUpAsFocusMovesBetweenEditors)
{
    auto field = std::make_shared<UITextField>();
    auto other = std::make_shared<UITextField>();
    auto view = std::make_shared<UITextView>();
    ASSERT_TRUE(field->becomeFirstResponder());
    // Forgets the two show notifications of the first focus, so that the comparison below sees the
    // moves alone.
    posted.clear();
    // Goes from field to other, to view and back to field. The list holds plain pointers; the
    // three shared pointers above keep the editors alive. Its element type is spelled out because
    // fields and a text view have no common type to deduce.
    for (UIResponder* next : std::initializer_list<UIResponder*>{other.get(), view.get(), field.get()}) {
        ASSERT_TRUE(next->becomeFirstResponder());
        EXPECT_TRUE(UIKeyboard::isVisible());
        // The cast brings the active editor to UIResponder*, the type of `next`, so the two
        // pointers can be compared as the same base.
        EXPECT_EQ(dynamic_cast<UIResponder*>(UIKeyboard::activeEditor()), next);
    }
    // Three moves but two names: field and other each post one when left, while leaving the text
    // view posts no text field notification. A hide or a show in between would appear here as an
    // extra entry.
    EXPECT_EQ(posted, (std::vector<std::string>{UITextFieldTextDidEndEditingNotification,
                                                UITextFieldTextDidEndEditingNotification}));
    // The loop ended on this field, so it is the one whose resignation hides the keyboard.
    field->resignFirstResponder();
    EXPECT_FALSE(UIKeyboard::isVisible());
}

// The range to edit was chosen in the old text, and the delegate may make the text shorter than
// that range before it agrees. The editor has to fit the range to the text it finds after the
// question, or it would cut beyond the end.
TEST(UITextEditor, AnEditAppliesToTheTextADelegateRewroteBeforeSayingYes)
{
    // The delegate writes a shorter text of its own, then lets the edit through.
    struct Rewriting : UITextViewDelegate {
        std::string rewrite;
        bool textViewShouldChangeTextInRange(UITextView& view, NSRange, const std::string&) override
        {
            // Swaps the text in the middle of the edit, between the question and the change it is
            // about.
            view.setText(rewrite);
            return true;
        }
    };
    // With {1, 3} selected in "hello" and a rewrite to "he", the range is cut to {1, 1}: "!"
    // replaces the "e", giving "h!" with the caret at 2. Had the rewrite moved the caret to the
    // end, "he!" would come out. A caret at 5 falls back to the end of "hi", so "!" lands at 2 and
    // the caret at 3. Deleting in a text emptied by the rewrite changes nothing.
    const struct {
        NSRange selection;
        std::string rewrite;
        bool insert;  // else delete backward
        std::string text;
        NSUInteger caret;
    } cases[] = {
        {{5, 0}, "hi", true, "hi!", 3},
        {{1, 3}, "he", true, "h!", 2},
        {{5, 0}, "", false, "", 0},
        {{2, 0}, "ab", false, "a", 1},
    };
    for (const auto& c : cases) {
        auto delegate = std::make_shared<Rewriting>();
        auto view = std::make_shared<UITextView>();
        view->setText("hello");
        view->setSelectedRange(c.selection);
        // Attached after the starting text and selection are set, so the rewriting plays a part in
        // the tested edit alone.
        view->delegate = delegate;
        delegate->rewrite = c.rewrite;
        if (c.insert)
            view->insertText("!");
        else
            view->deleteBackward();
        EXPECT_EQ(view->text(), c.text) << c.rewrite;
        EXPECT_EQ(view->selectedRange().location, c.caret) << c.rewrite;
    }
}

// A selection that starts or ends inside a multi-byte character covers the whole
// character; typing at a caret inside one split it into malformed text.
TEST(UITextEditor, ASelectionInsideACharacterCoversTheWholeCharacter)
{
    // The characters start at bytes 0, 1, 3 and 6, and the text ends at 10; the ranges below are
    // read against these offsets.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e acute, euro, emoji: 1+2+3+4 bytes
    // The start moves back to the beginning of its character and the end forward to the end of its
    // own. {2, 2} covers bytes 2 and 3, from inside the e acute into the euro, and grows to bytes
    // 1 to 5, which is {1, 5}. An empty range stays empty and just moves back: {5, 0} becomes {3,
    // 0}. A range beyond the text is cut first, so {8, 99} ends at 10 and then widens to {6, 4}.
    const struct {
        NSRange asked, taken;
        std::string typed;  // "x" typed over the selection
    } cases[] = {
        {{2, 0}, {1, 0}, "ax\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {{5, 0}, {3, 0}, "a\xC3\xA9x\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {{1, 2}, {1, 2}, "ax\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {{2, 2}, {1, 5}, "ax\xF0\x9F\x98\x80"},
        {{7, 1}, {6, 4}, "a\xC3\xA9\xE2\x82\xACx"},
        {{8, 99}, {6, 4}, "a\xC3\xA9\xE2\x82\xACx"},
        {{99, 0}, {10, 0}, text + "x"},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<UITextView>();
        view->setText(text);
        view->setSelectedRange(c.asked);
        EXPECT_EQ(view->selectedRange().location, c.taken.location) << c.asked.location << "+" << c.asked.length;
        EXPECT_EQ(view->selectedRange().length, c.taken.length) << c.asked.location << "+" << c.asked.length;
        // Replaces the range as taken, not as asked, so the result holds whole characters on both
        // sides of the "x".
        view->insertText("x");
        EXPECT_EQ(view->text(), c.typed) << c.asked.location << "+" << c.asked.length;
    }
}

// Text the host typed that was no UTF-8: bytes that continue no character were
// taken for the end of the one before them, so a delete backward took that
// character and every such byte with it, and a caret after them was moved
// back over them all.
TEST(UITextEditor, BytesThatContinueNoCharacterAreEachACharacter)
{
    // In "a\xC3\xA9\x80" the last byte is a character of its own. Deleting at 4 takes just that
    // byte; at 3 it takes both bytes of the e acute and leaves the stray one; a caret at 2 is
    // inside the e acute, moves to 1, and the "a" goes. The "b" stands in a literal of its own
    // because a hex escape would otherwise read it as a further digit.
    const struct {
        std::string text;
        NSUInteger caret;
        NSUInteger taken;  // where the caret goes
        std::string deleted;  // after a delete backward there
    } cases[] = {
        {"c\x80\x80\x80\x80\x80", 6, 6, "c\x80\x80\x80\x80"},
        {"c\x80\x80\x80\x80\x80", 3, 3, "c\x80\x80\x80\x80"},
        {"ab\x80", 3, 3, "ab"},
        // A lead byte whose character the stray bytes overrun: its own bytes go with it.
        {"a\xC3\xA9\x80", 4, 4, "a\xC3\xA9"},
        {"a\xC3\xA9\x80", 3, 3, "a\x80"},
        {"a\xC3\xA9\x80", 2, 1, "\xC3\xA9\x80"},
        // Whole characters are as before.
        {"a\xF0\x9F\x98\x80" "b", 5, 5, "ab"},
        {"a\xF0\x9F\x98\x80" "b", 3, 1, "\xF0\x9F\x98\x80" "b"},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<UITextView>();
        view->setText(c.text);
        // A bare caret, so the delete that follows takes the character before it and not a
        // selection.
        view->setSelectedRange({c.caret, 0});
        EXPECT_EQ(view->selectedRange().location, c.taken) << c.caret;
        view->deleteBackward();
        EXPECT_EQ(view->text(), c.deleted) << c.caret;
    }
}

// Host text may hold a character cut short: a selection widened over it took the
// characters after it too, up to the length its lead byte promised, and an edit
// of the selection lost them.
TEST(UITextEditor, ASelectionOverACharacterCutShortEndsWithIt)
{
    // A character ends at the first byte that does not continue it, even if its lead byte
    // announced more. \xE2 announces three bytes, but in "\xE2\x82" "ab" the "a" comes third, so
    // {0, 1} widens to {0, 2} and "ab" survives the typing. In the third case \xF0 announces four
    // and has three: {2, 1} goes back to 1 and ends at 4, before the "b".
    const struct {
        std::string text;
        NSRange asked, taken;
        std::string typed;  // "x" typed over the selection
    } cases[] = {
        {"\xE2\x82" "ab", {0, 1}, {0, 2}, "xab"},
        {"a\xF0\x9F" "b", {1, 1}, {1, 2}, "axb"},
        {"a\xF0\x9F\x98" "bc", {2, 1}, {1, 3}, "axbc"},
        // A whole character is still taken whole.
        {"a\xE2\x82\xAC" "b", {2, 1}, {1, 3}, "axb"},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<UITextView>();
        view->setText(c.text);
        view->setSelectedRange(c.asked);
        EXPECT_EQ(view->selectedRange().location, c.taken.location) << c.asked.location << "+" << c.asked.length;
        EXPECT_EQ(view->selectedRange().length, c.taken.length) << c.asked.location << "+" << c.asked.length;
        view->insertText("x");
        EXPECT_EQ(view->text(), c.typed) << c.asked.location << "+" << c.asked.length;
    }
}

TEST_F(UITextInputTest, KeyboardFrameAndLanguage)
{
    std::vector<CGFloat> reported;
    // Its address alone is used, as a key that belongs to this registration. The fixture's `this`
    // would not do: removing it would end the fixture's own registrations too.
    int observer = 0;
    NSNotificationCenter::defaultCenter().addObserver(
        &observer,
        [&](const NSNotification& n) {
            // The frame travels as an array of four numbers in the order x, y, width, height.
            for (const auto& v : n.userInfo.objectForKey(UIKeyboardFrameEndUserInfoKey)->arrayValue())
                reported.push_back(v.doubleValue());
        },
        UIKeyboardDidChangeFrameNotification, nullptr);
    UIKeyboard::hostSetFrame(CGRectMake(0, 500, 390, 344));
    // The block refers to the local `reported`, so it has to be gone from the center before this
    // function returns.
    NSNotificationCenter::defaultCenter().removeObserver(&observer);
    EXPECT_EQ(reported, (std::vector<CGFloat>{0, 500, 390, 344}));

    UITextInputMode::hostSetPrimaryLanguage("ja-JP");
    EXPECT_EQ(UITextInputMode::currentPrimaryLanguage(), "ja-JP");
    // Without the host's language the system's first one stands, even once a host list is cleared.
    UITextInputMode::hostSetPrimaryLanguage("");
    NSLocale::setPreferredLanguages({});
    EXPECT_EQ(UITextInputMode::currentPrimaryLanguage(), NSLocale::preferredLanguages().at(0));
}

// The first action drops the last outside reference to the control in the middle of a send.
TEST(UIControl, AnActionThatReleasesItsControlLeavesItAliveForTheOtherActions)
{
    auto field = std::make_shared<UITextField>(CGRectMake(0, 0, 120, 30));
    // The call needs a pointer that stays set once `field` has been emptied by the action. It is
    // not used after the send, when the control may be gone.
    UITextField* sent = field.get();
    std::vector<CGFloat> widths;
    field->addTarget([&](UIControl&) { field.reset(); }, UIControlEventEditingChanged);
    field->addTarget([&](UIControl& control) { widths.push_back(control.frame().size.width); },
                     UIControlEventEditingChanged);
    sent->sendActionsForControlEvents(UIControlEventEditingChanged);
    // One width, read from a control that is still whole: the send keeps it alive until the second
    // action has run.
    EXPECT_EQ(widths, std::vector<CGFloat>{120});
}

TEST(UIToolbar, ItemsWithViewsAndActions)
{
    auto field = std::make_shared<UITextField>(CGRectMake(0, 0, 120, 30));
    int done = 0;
    auto toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 0, 390, 10));
    // A custom view becomes a subview of the toolbar as its item is set, and leaves it when the
    // items are replaced.
    toolbar->setItems({UIBarButtonItem::initWithCustomView(field),
                       UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace, nullptr),
                       UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItemDone,
                                                                    [&](UIBarButtonItem&) { ++done; })},
                      false);
    EXPECT_EQ(field->superview(), toolbar);
    toolbar->items()[2]->hostTap();
    // The flexible space was made with a null action, so tapping it does nothing and `done` stays
    // at 1.
    toolbar->items()[1]->hostTap();
    EXPECT_EQ(done, 1);
    toolbar->setItems({}, false);
    EXPECT_EQ(field->superview(), nullptr);
    toolbar->sizeToFit();
    // The toolbar was made 10 high; sizing to fit replaces that with the fixed height of 44.
    EXPECT_EQ(toolbar->frame().size.height, 44);
}

// A custom view that has since moved elsewhere is not the toolbar's to take away.
TEST(UIToolbar, NewItemsLeaveACustomViewThatMovedElsewhere)
{
    // Two ways for a view to leave: its item is given to another toolbar, or the view alone is
    // added to a plain view while the old toolbar still lists its item. Each returns the new
    // parent so that the caller can keep it alive.
    const std::function<std::shared_ptr<UIView>(const std::shared_ptr<UIBarButtonItem>&)> moves[] = {
        [](const std::shared_ptr<UIBarButtonItem>& item) {
            auto other = std::make_shared<UIToolbar>();
            other->setItems({item}, false);
            return std::static_pointer_cast<UIView>(other);
        },
        [](const std::shared_ptr<UIBarButtonItem>& item) {
            auto other = std::make_shared<UIView>();
            other->addSubview(item->customView());
            return other;
        },
    };
    for (std::size_t i = 0; i < std::size(moves); ++i) {
        auto field = std::make_shared<UITextField>(CGRectMake(0, 0, 120, 30));
        auto item = UIBarButtonItem::initWithCustomView(field);
        auto toolbar = std::make_shared<UIToolbar>();
        toolbar->setItems({item}, false);
        const auto newHome = moves[i](item);
        // The old toolbar still has the item here. It may take the view out only if it is still
        // the view's superview, else it would pull it from its new home.
        toolbar->setItems({}, false);
        EXPECT_EQ(field->superview().get(), newHome.get()) << "move " << i;
    }
}

TEST(UIToolbar, AnActionThatReleasesItsOwnItemFinishesOnLiveState)
{
    // The keyboard's Done tears down the toolbar that holds the tapped item.
    auto toolbar = std::make_shared<UIToolbar>();
    std::string seen;
    UIBarButtonItem* tapped = nullptr;
    {
        // The inner block ends the local ownership, so that the toolbar is the item's sole owner
        // when it is tapped. The action captures the toolbar as a plain pointer: a shared one
        // would close a ring of toolbar, item and action that nothing frees.
        auto item = UIBarButtonItem::initWithTitle(
            "Done", [&, toolbar = toolbar.get(), word = std::string("done and dusted")](UIBarButtonItem& self) {
                // Releases the item whose action is running. The captured `word` and `self` are
                // both read afterwards, so the tap has to hold the item and its action until the
                // action returns.
                toolbar->setItems({}, false);
                seen = word + " " + self.title();
            });
        tapped = item.get();
        toolbar->setItems({item}, false);
    }
    tapped->hostTap();
    EXPECT_EQ(seen, "done and dusted Done");
    EXPECT_TRUE(toolbar->items().empty());
}

// The declared families are listed in the order given, and a font is found by its own name, from
// which its family follows: "ArialMT" leads to "Arial". An unknown name yields null, not a
// substitute.
TEST(UIFont, FamiliesAreWhatTheHostDeclares)
{
    EXPECT_EQ(UIFont::systemFontOfSize(18)->pointSize(), 18);
    UIFont::hostSetInstalledFamilies({{"Hiragino Sans", {"HiraginoSans-W3", "HiraginoSans-W6"}}, {"Arial", {"ArialMT"}}});
    EXPECT_EQ(UIFont::familyNames(), (std::vector<std::string>{"Hiragino Sans", "Arial"}));
    EXPECT_EQ(UIFont::fontNamesForFamilyName("Hiragino Sans").size(), 2u);
    EXPECT_EQ(UIFont::fontWithName("ArialMT", 12)->familyName(), "Arial");
    EXPECT_EQ(UIFont::fontWithName("Missing", 12), nullptr);
    // The table belongs to the process, so it is emptied for the tests that follow.
    UIFont::hostSetInstalledFamilies({});
}

// Width is 0.55 of the point size per character and height 1.2 of it. "Done" at 20 gives 4 x 11 =
// 44 by 24, and half of both at 10. The third text has five bytes but three characters, so it is
// 33 wide. An empty text has no height either.
TEST(UIFont, TextSizeCountsCharactersAndScalesWithTheFont)
{
    const struct {
        std::string text;
        CGFloat pointSize;
        CGFloat width, height;
    } cases[] = {
        {"Done", 20, 44, 24},
        {"Done", 10, 22, 12},
        {"\xC3\xA9t\xC3\xA9", 20, 33, 24},
        {"", 20, 0, 0},
    };
    for (const auto& c : cases) {
        const CGSize size = UIStringSizeWithFont(c.text, *UIFont::systemFontOfSize(c.pointSize));
        EXPECT_DOUBLE_EQ(size.width, c.width) << c.text << " at " << c.pointSize;
        EXPECT_DOUBLE_EQ(size.height, c.height) << c.text << " at " << c.pointSize;
    }
}

TEST(UIKitLocalizedString, AKeyWithoutAnEntryAnswersItself)
{
    EXPECT_EQ(UIKitLocalizedString("Done"), "Done");
    // Sets the entries used from here on: "Done" is found among them, while "Cancel" is not and
    // comes back as the key itself.
    UIKitHostSetLocalizedStrings({{"Done", "Fertig"}});
    EXPECT_EQ(UIKitLocalizedString("Done"), "Fertig");
    EXPECT_EQ(UIKitLocalizedString("Cancel"), "Cancel");
    UIKitHostSetLocalizedStrings({});
}

TEST(NSLayoutConstraint, AddedOnceToAViewAndActiveWhileThere)
{
    auto field = std::make_shared<UITextField>(CGRectMake(0, 0, 120, 30));
    auto width = NSLayoutConstraint::constraintWithItem(field, NSLayoutConstraint::NSLayoutAttributeWidth, 1, 120);
    field->addConstraint(width);
    // The second add must neither list the constraint twice nor turn it off: one entry remains,
    // and it is active.
    field->addConstraint(width);
    EXPECT_EQ(field->constraints().size(), 1u);
    EXPECT_TRUE(width->active);
    field->removeConstraint(width);
    EXPECT_TRUE(field->constraints().empty());
    EXPECT_FALSE(width->active);
    // Removing a constraint that is no longer there changes nothing.
    field->removeConstraint(width);
    EXPECT_FALSE(width->active);
}

} // namespace
