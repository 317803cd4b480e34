#pragma once
// Test fixture for model objects with pinyin search keys: binds the core
// manager's pinyin queue to a ManualQueue for the duration of one test, so
// pinyin jobs run only when the test says so.
//
// Use:
//   class MyNodeTest : public PinyinQueueFixture {};
//   TEST_F(MyNodeTest, Something) {
//       auto node = BaseNode::initLeaf();
//       node->setShowname("张三");           // job posted, nothing installed yet
//       EXPECT_EQ(pendingPinyinJobs(), 1u);
//       runPinyinJobs();                      // jobs run here, on the test thread
//       EXPECT_TRUE(node->isHitKey("zs"));
//   }
// TearDown binds the wrapper back to the queue it had before and stops the
// manual queue, which runs what is still pending (the jobs hold only weak
// references, so objects already gone get nothing).
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "core/bridge/kxcoremanager.h"
#include "core/model/nodecontract.h"
#include "platform/dispatchqueue.h"

class PinyinQueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = nodePinyinQueue();
        m_pinyinQueue = platform::ManualQueue::create("test.pinyin");
        KXCoreManager::sharedInstance()->pinyinQueue()->setDispatchQueue(m_pinyinQueue);
        // Binding may leave a pass of its own on the queue; start from none.
        m_pinyinQueue->runPending();
    }

    void TearDown() override {
        if (m_previous) KXCoreManager::sharedInstance()->pinyinQueue()->setDispatchQueue(m_previous);
        m_pinyinQueue->stop();
        m_pinyinQueue.reset();
    }

    // Runs every pinyin job posted so far (and any they post); returns how many ran.
    std::size_t runPinyinJobs() { return m_pinyinQueue->runPending(); }
    std::size_t pendingPinyinJobs() const { return m_pinyinQueue->pendingCount(); }
    const std::shared_ptr<platform::ManualQueue>& pinyinQueue() const { return m_pinyinQueue; }

private:
    std::shared_ptr<platform::DispatchQueue> m_previous;
    std::shared_ptr<platform::ManualQueue> m_pinyinQueue;
};
