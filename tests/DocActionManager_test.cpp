/*
 * Tests an undo history that owns the actions handed to it, and a composite action that makes
 * several of them one step. RecordingAction notes each Exec and Undo in a Journal and keeps a live
 * count there, so the tests can check both the order of calls and the deletion of actions. The
 * position counts the steps that are done: Undo lowers it, Redo raises it, and adding below the
 * end drops the undone steps. In multi mode an added action goes into the current DocActionMulti
 * instead of becoming a step of its own.
 */
#include "DocActionManager.h"
#include "DocActionMulti.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records what happened to it in a shared journal; counts live instances so
// tests can see that the manager deletes what it owns.
struct Journal {
    std::vector<std::string> events;
    int alive = 0;
};

class RecordingAction : public DocActionBase
{
public:
    RecordingAction(Journal& journal, std::string name, bool ok = true)
        : m_journal(journal), m_name(std::move(name)), m_ok(ok)
    {
        m_journal.alive++;
    }
    ~RecordingAction() override { m_journal.alive--; }
    bool Exec(bool firstRun) override
    {
        // The two prefixes tell a first run from a repeat, so a redo that passed the wrong flag
        // would show up in the journal.
        m_journal.events.push_back((firstRun ? "exec1 " : "exec ") + m_name);
        return m_ok;
    }
    void Undo() override { m_journal.events.push_back("undo " + m_name); }

private:
    // Held by reference and used in the destructor, so the journal must outlive every action. The
    // tests keep to this by creating it before the manager or the group.
    Journal& m_journal;
    std::string m_name;
    bool m_ok;
};

class DocActionManagerTest : public ::testing::Test
{
protected:
    // The raw pointer belongs to whoever receives it; AddAction takes it over even when it returns
    // false.
    RecordingAction* Make(const std::string& name) { return new RecordingAction(journal, name); }
    // Returns void because ASSERT_TRUE can only be used in such a function. Names start again from
    // a0 on each call.
    void AddSteps(DocActionManager& m, int count)
    {
        for (int i = 0; i < count; i++)
            ASSERT_TRUE(m.AddAction(Make("a" + std::to_string(i))));
    }

    Journal journal;
};

}  // namespace

TEST_F(DocActionManagerTest, UndoAndRedoMoveThePosition)
{
    DocActionManager m(50);
    AddSteps(m, 2);
    EXPECT_TRUE(m.CanUndo());
    EXPECT_FALSE(m.CanRedo());
    m.Undo();
    m.Undo();
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(m.CanRedo());
    m.Redo();
    // Adding an action does not execute it, so the journal holds nothing from AddSteps. Undo runs
    // newest first, and redo arrives as "exec" because firstRun is false.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"undo a1", "undo a0", "exec a0"}));
    EXPECT_EQ(m.GetPos(), 1u);
    // The current action is the last one done, at index position - 1.
    EXPECT_EQ(m.GetCurrentAction(), m.GetAction(0));
}

TEST_F(DocActionManagerTest, LimitDropsOldestAndKeepsFiftyUndos)
{
    {
        // The inner block destroys the manager before the final count, which shows that its
        // destructor deletes the fifty actions left.
        DocActionManager m(50);
        AddSteps(m, 51);
        EXPECT_EQ(m.GetSize(), 50u);
        EXPECT_EQ(journal.alive, 50);
        int undos = 0;
        while (m.CanUndo()) {
            m.Undo();
            undos++;
        }
        EXPECT_EQ(undos, 50);
        EXPECT_EQ(journal.events.back(), "undo a1");  // a0 was dropped
    }
    EXPECT_EQ(journal.alive, 0);
}

TEST_F(DocActionManagerTest, AddAfterUndoDiscardsRedoSteps)
{
    DocActionManager m(50);
    AddSteps(m, 3);
    m.Undo();
    m.Undo();
    // Two undos left position 1 of 3, so adding b deletes a1 and a2 and keeps a0 and b.
    ASSERT_TRUE(m.AddAction(Make("b")));
    EXPECT_FALSE(m.CanRedo());
    EXPECT_EQ(m.GetSize(), 2u);
    EXPECT_EQ(journal.alive, 2);
}

TEST_F(DocActionManagerTest, UndoWhenEmptyAndRedoAtEndDoNothing)
{
    DocActionManager m(50);
    m.Undo();
    m.Redo();
    EXPECT_EQ(m.GetPos(), 0u);
    AddSteps(m, 1);
    m.Redo();
    EXPECT_EQ(m.GetPos(), 1u);
    EXPECT_TRUE(journal.events.empty());
    EXPECT_EQ(m.GetAction(1), nullptr);
}

TEST_F(DocActionManagerTest, ZeroOrNegativeLimitKeepsNothing)
{
    for (int limit : {0, -5}) {
        DocActionManager m(limit);
        // Success is reported although the action is deleted at once, so a true result does not
        // promise that the step can be undone.
        EXPECT_TRUE(m.AddAction(Make("a")));
        EXPECT_EQ(m.GetSize(), 0u);
        EXPECT_FALSE(m.CanUndo());
        EXPECT_EQ(journal.alive, 0);
    }
}

TEST_F(DocActionManagerTest, NullActionIsIgnored)
{
    DocActionManager m(50);
    EXPECT_FALSE(m.AddAction(nullptr));
    EXPECT_EQ(m.GetSize(), 0u);
}

TEST_F(DocActionManagerTest, ClearDeletesEverything)
{
    DocActionManager m(50);
    AddSteps(m, 4);
    // Leaves one step undone, so Clear has to delete actions on both sides of the position.
    m.Undo();
    m.Clear();
    EXPECT_EQ(journal.alive, 0);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_FALSE(m.CanRedo());
    EXPECT_EQ(m.GetCurrentAction(), nullptr);
}

TEST_F(DocActionManagerTest, MultiModeGroupsActionsIntoOneStep)
{
    DocActionManager m(50);
    // The group has to be added before multi mode is switched on, since from then on actions go
    // into the current one.
    ASSERT_TRUE(m.AddAction(new DocActionMulti()));
    m.MarkMultiAction(true);
    for (const char* name : {"x", "y", "z"})
        ASSERT_TRUE(m.AddAction(Make(name)));
    m.MarkMultiAction(false);
    EXPECT_EQ(m.GetSize(), 1u);
    auto* group = dynamic_cast<DocActionMulti*>(m.GetCurrentAction());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetSubactionCount(), 3u);
    EXPECT_EQ(group->m_nActionType, DocActionMulti::ACTION_MULTI);

    m.Undo();
    m.Redo();
    EXPECT_EQ(journal.events, (std::vector<std::string>{"undo z", "undo y", "undo x", "exec x", "exec y", "exec z"}));
    m.Clear();
    EXPECT_EQ(journal.alive, 0);
}

TEST_F(DocActionManagerTest, MultiModeWithoutOpenGroupDeletesAction)
{
    DocActionManager m(50);
    m.MarkMultiAction(true);
    // The refused action is already deleted, so the caller must not touch it again.
    EXPECT_FALSE(m.AddAction(Make("lost")));  // nothing done yet
    EXPECT_EQ(journal.alive, 0);

    m.MarkMultiAction(false);
    AddSteps(m, 1);  // a plain action is current, not a group
    m.MarkMultiAction(true);
    EXPECT_FALSE(m.AddAction(Make("lost")));
    EXPECT_EQ(journal.alive, 1);
    EXPECT_EQ(m.GetSize(), 1u);

    m.MarkMultiAction(false);
    // The undone action is still held for redo. It stays alive through the refused add below, so a
    // refusal does not discard redo steps.
    m.Undo();  // position 0 again
    m.MarkMultiAction(true);
    EXPECT_FALSE(m.AddAction(Make("lost")));
    EXPECT_EQ(journal.alive, 1);
}

TEST(DocActionMulti, ExecReportsFailureButRunsAll)
{
    Journal journal;
    DocActionMulti multi;
    multi.AddSubaction(new RecordingAction(journal, "ok"));
    // Fails in the middle, so the run of ok2 proves that a failure is remembered without stopping
    // the rest.
    multi.AddSubaction(new RecordingAction(journal, "bad", false));
    multi.AddSubaction(new RecordingAction(journal, "ok2"));
    // A null is passed over and not counted.
    multi.AddSubaction(nullptr);
    EXPECT_EQ(multi.GetSubactionCount(), 3u);
    EXPECT_FALSE(multi.Exec(true));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"exec1 ok", "exec1 bad", "exec1 ok2"}));
}

TEST(DocActionMulti, EmptyMultiUndoesAndExecs)
{
    DocActionMulti multi;
    EXPECT_TRUE(multi.Exec(false));
    multi.Undo();
    EXPECT_TRUE(multi.m_strText.empty());
}
