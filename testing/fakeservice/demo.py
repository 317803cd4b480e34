"""The demo organisation (--demo): about three hundred generated colleagues in
a department tree, three accounts to log in with, two groups, a discussion,
the private queries' answers and a head image per person; the same data on
every run (a fixed seed).

The state is made of ordinary control requests, so "reset" brings it back
like a --config file. What a person trying the client sees happen lives in
`Demo`: a share of the colleagues comes online when an account of the roster
does, every chat sent to a colleague is answered about a second later, and so
is group and discussion text, by a colleague among the members. A colleague
logged in with a client of its own is left to that client.

With a people count above the three hundred (--demo-people), the tree grows
generated branches below the same departments: regional companies with
units and teams up to five levels below the root, one large unit of about a
sixteenth of the newcomers (3,000 at 50,000 people), the rest spread over
departments of some twenty-five people each.

Other shapes of the same size (--demo-shape) put the same departments of some
twenty-five people elsewhere: "flat", all of them directly below the root;
"wide", two levels of some forty-five departments below each; "deep", trees
of one or two departments below each down to twelve levels. Other names
(--demo-names): "ambiguous", every colleague a name of two or three Chinese
characters of which most have several readings; "broad", names of two or three
characters drawn from the 3,755 most common ones.
"""
import asyncio
import base64
import colorsys
import random
import struct
import uuid
import zlib

from . import discussion, groupservice, httpservice, routing
from .xmlnode import Element, jid_parts

SEED = 20150105
PASSWORD = '123456'
ROSTER_VER = 'demo1'
# The root of the organisation's roster groups, as the service names it.
ROOT = 'Enterprise Address List(Reserve)'
COMPANY = '星河科技有限公司'
MAIL_DOMAIN = 'example.com'
PERSON_RESOURCE = 'pc'
REPLY_DELAY = 1.0           # seconds before a colleague answers
ONLINE_SHARE = 0.4

# (user, real name, department path below the root, title)
ACCOUNTS = (('zhangsan', '张三', ('研发中心', '客户端组'), '高级软件工程师'),
            ('lisi', '李四', ('产品中心', '产品设计部'), '产品经理'),
            ('demo', '演示用户', ('市场部', '品牌组'), '市场专员'))

# The tree below the root: (name, people directly in it, titles, sub-departments);
# the first person of a department gets its first title.
DEPARTMENTS = (
    ('总经办', 5, ('总经理', '副总经理', '副总经理', '总经理助理'), ()),
    ('研发中心', 1, ('研发总监',), (
        ('客户端组', 38, ('客户端组组长', '软件工程师', '高级软件工程师', '资深工程师'), ()),
        ('服务端组', 42, ('服务端组组长', '软件工程师', '高级软件工程师', '资深工程师'), ()),
        ('测试组', 24, ('测试经理', '测试工程师', '高级测试工程师'), ()),
        ('架构组', 10, ('首席架构师', '架构师'), ()),
        ('运维组', 14, ('运维经理', '运维工程师', '系统管理员'), ()))),
    ('产品中心', 1, ('产品总监',), (
        ('产品设计部', 16, ('产品部经理', '产品经理', '高级产品经理'), ()),
        ('用户体验部', 10, ('设计主管', '交互设计师', '视觉设计师'), ()))),
    ('市场部', 1, ('市场总监',), (
        ('品牌组', 8, ('品牌经理', '市场专员', '文案策划'), ()),
        ('渠道组', 9, ('渠道经理', '渠道专员'), ()))),
    ('销售中心', 1, ('销售副总裁',), (
        ('华北大区', 18, ('大区经理', '客户经理', '销售代表'), ()),
        ('华东大区', 20, ('大区经理', '客户经理', '销售代表'), ()),
        ('华南大区', 16, ('大区经理', '客户经理', '销售代表'), ()),
        ('西部大区', 12, ('大区经理', '客户经理', '销售代表'), ()))),
    ('客户服务部', 22, ('客服经理', '客服专员', '技术支持工程师'), ()),
    ('人力资源部', 10, ('人力资源经理', '招聘专员', 'HRBP', '薪酬专员'), ()),
    ('财务部', 9, ('财务经理', '会计', '出纳'), ()),
    ('行政部', 8, ('行政经理', '行政专员', '前台'), ()),
    ('法务部', 5, ('法务经理', '法务专员'), ()),
)

FAMILY = ('王wang 李li 张zhang 刘liu 陈chen 杨yang 黄huang 赵zhao 吴wu 周zhou 徐xu 孙sun 马ma 朱zhu 胡hu '
          '郭guo 何he 高gao 林lin 罗luo 郑zheng 梁liang 谢xie 宋song 唐tang 许xu 韩han 冯feng 邓deng '
          '曹cao 彭peng 曾zeng 肖xiao 田tian 董dong 袁yuan 潘pan 于yu 蒋jiang 蔡cai 余yu 杜du 叶ye '
          '程cheng 苏su 魏wei 吕lv 丁ding 任ren 沈shen 姚yao 卢lu 姜jiang 崔cui 钟zhong 谭tan 陆lu '
          '汪wang 范fan 金jin 石shi 廖liao 贾jia 夏xia 韦wei 方fang 白bai 邹zou 孟meng 熊xiong 秦qin '
          '邱qiu 江jiang 尹yin 薛xue 段duan 雷lei 侯hou 龙long 史shi 陶tao 贺he 顾gu 毛mao 郝hao '
          '龚gong 邵shao 万wan 钱qian 严yan 戴dai 孔kong 汤tang').split()
# Given-name characters: for men, for women, for either.
GIVEN_MALE = ('伟wei 强qiang 磊lei 军jun 洋yang 勇yong 杰jie 涛tao 明ming 超chao 刚gang 建jian 文wen 辉hui '
              '宇yu 浩hao 鹏peng 飞fei 博bo 瑞rui 轩xuan 海hai 志zhi 永yong 俊jun 凯kai 斌bin 峰feng '
              '鑫xin 亮liang 松song 昊hao 天tian 东dong 帆fan 毅yi 宁ning 成cheng 国guo 立li').split()
GIVEN_FEMALE = ('芳fang 娜na 敏min 静jing 丽li 艳yan 娟juan 秀xiu 霞xia 英ying 玉yu 萍ping 红hong 婷ting '
                '雪xue 琳lin 欣xin 怡yi 佳jia 思si 涵han 诗shi 雨yu 晶jing 颖ying 倩qian 慧hui 莉li 青qing '
                '彤tong 佩pei 璐lu 洁jie 蕾lei 薇wei 琪qi 月yue 蓉rong 楠nan 燕yan').split()
GIVEN_EITHER = '晓xiao 子zi 梓zi 一yi 嘉jia 然ran 睿rui 华hua 平ping 春chun 阳yang 晨chen 欢huan 安an'.split()
ENGLISH_FIRST = ('David', 'Michael', 'Kevin', 'Jason', 'Eric', 'Tony', 'Jack', 'Peter', 'Lucy', 'Emma',
                 'Grace', 'Linda', 'Amy', 'Sophia', 'Daniel', 'Frank', 'Vivian', 'Cindy')
FOREIGN = (('Mark', 'Taylor'), ('Sarah', 'Johnson'), ('Thomas', 'Weber'), ('Anna', 'Schmidt'),
           ('James', 'Wilson'), ('Yuki', 'Tanaka'))
SIGNATURES = ('', '', '', '专注做好每一件事', '今天也要加油', '出差中，急事请打电话', '代码改变世界',
              '少说话，多做事', '在路上', '欢迎交流', '本周休假，下周一回来', '保持好奇心')
SHOWS = (('', 'Online'), ('', 'Online'), ('', 'Online'), ('', 'Online'), ('away', 'Be right back'),
         ('dnd', 'Busy'), ('xa', 'Away'))
REPLIES = ('好的，收到！', '稍等，我看一下。', '没问题，我来处理。', '嗯嗯，明白了。', '这个我下午回复你。',
           '谢谢！', '可以的，就按这个来。', '你说的是哪个项目？', '我刚在开会，现在有空了。',
           '周会上再细聊吧。')

# The generated branches of a large demo (--demo-people).
GROWN_PER_DEPARTMENT = 25
GROWN_LARGEST = 3000
GROWN_REGIONS = ('华北', '华东', '华南', '华中', '西南', '西北', '东北', '北京', '上海', '深圳', '广州', '杭州',
                 '成都', '武汉', '南京', '西安', '苏州', '天津', '重庆', '长沙')
GROWN_UNITS = ('研发部', '测试部', '产品部', '运营部', '销售部', '市场部', '客服部', '财务部', '人力资源部',
               '行政部', '法务部', '采购部', '物流部', '质量部', '信息部', '设计部', '培训部', '审计部')
GROWN_TEAMS = ('一组', '二组', '三组', '四组', '五组', '项目组', '支持组', '平台组', '交付组', '渠道组')
GROWN_TITLES = ('经理', '工程师', '高级工程师', '专员', '主管', '助理')
SHAPES = ('demo', 'flat', 'wide', 'deep')
DEEP_LEVELS = 12

# Names of the "ambiguous" kind: family names and given-name characters that
# read more than one way; the user id takes the first reading.
AMBIGUOUS_FAMILY = ('单shan 曾zeng 解xie 查zha 乐yue 朴piao 仇qiu 区ou 盖ge 缪miao 翟zhai 种chong 尉yu '
                    '柏bai 繁po 覃qin 员yun 召shao 句gou 折she 长chang 重chong 万wan 都du 和he').split()
AMBIGUOUS_GIVEN = ('长chang 重chong 行xing 和he 传chuan 觉jue 还huan 都du 朝chao 调diao 降jiang 曲qu '
                   '乐le 参can 率shuai 藏cang 落luo 省sheng 便bian 说shuo 薄bo 露lu 弹dan 角jiao 给gei '
                   '好hao 少shao 强qiang 为wei 奇qi 相xiang 正zheng 数shu 将jiang 度du 更geng 会hui 地di '
                   '朴pu 单dan 解jie 华hua 盛sheng 宿su 从cong 兴xing 干gan 得de 着zhe').split()
NAME_KINDS = ('demo', 'ambiguous', 'broad')

APPS = (('mail', '企业邮箱', '收发公司邮件', '1'), ('attendance', '考勤打卡', '上下班打卡与请假', '0'),
        ('expense', '费用报销', '差旅和日常报销', '0'), ('meeting', '会议室预订', '查看和预订会议室', '0'),
        ('wiki', '知识库', '公司制度与技术文档', '0'))


def _pairs(words):
    return [(w[0], w[1:]) for w in words]


# head images: a mirrored 5x5 pattern in one colour, as an 8-bit palette PNG
def _png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def identicon(rng, cell=16, margin=8, level=9):
    bits = [rng.random() < 0.5 for _ in range(15)]
    grid = [[bits[r * 3 + min(c, 4 - c)] for c in range(5)] for r in range(5)]
    size = 5 * cell + 2 * margin
    r, g, b = colorsys.hls_to_rgb(rng.random(), 0.45, 0.55)
    palette = bytes((240, 240, 240, int(r * 255), int(g * 255), int(b * 255)))
    blank = b'\0' * (size + 1)
    rows = [blank] * margin
    for line in grid:
        row = b'\0' + b'\0' * margin + b''.join((b'\1' if on else b'\0') * cell for on in line) + b'\0' * margin
        rows.extend([row] * cell)
    rows.extend([blank] * margin)
    return (b'\x89PNG\r\n\x1a\n' + _png_chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 3, 0, 0, 0)) +
            _png_chunk(b'PLTE', palette) + _png_chunk(b'IDAT', zlib.compress(b''.join(rows), level)) +
            _png_chunk(b'IEND', b''))


# the organisation
def _fixed_people():
    def count(entries):
        return sum(n + count(subs) for _, n, _, subs in entries)
    return count(DEPARTMENTS)


def _grown(size, seed, shape='demo'):
    """DEPARTMENTS with generated branches for `size` people in all, shaped
    by `shape` (SHAPES). "demo": a regional company per hundred new
    departments, units and teams below them up to five levels deep, one
    large unit, the rest of the newcomers spread at random; the others as
    the module's text says."""
    extra = size - _fixed_people()
    if extra <= 0:
        return DEPARTMENTS
    rng = random.Random(seed + 3)
    wanted = max(1, extra // GROWN_PER_DEPARTMENT)
    # [name, count, titles, children, depth]
    top = []
    nodes = []

    def add(parent, depth, names):
        siblings = parent[3] if parent else top
        taken = {child[0] for child in siblings}
        base = rng.choice(names)
        name, n = base, 2
        while name in taken:
            name, n = '%s%d' % (base, n), n + 1
        node = [name, 0, GROWN_TITLES, [], depth]
        siblings.append(node)
        nodes.append(node)
        return node

    def company(i):
        region = GROWN_REGIONS[i % len(GROWN_REGIONS)]
        name = region + '分公司' if i < len(GROWN_REGIONS) else '%s第%d分公司' % (region, i // len(GROWN_REGIONS) + 1)
        node = [name, 0, GROWN_TITLES, [], 1]
        top.append(node)
        nodes.append(node)
        return node

    if shape == 'flat':
        for i in range(wanted):
            company(i)
    elif shape == 'wide':
        fan = max(1, round(wanted ** 0.5))
        companies = [company(i) for i in range(fan)]
        while len(nodes) < wanted:
            add(companies[len(nodes) % fan], 2, GROWN_UNITS + GROWN_TEAMS)
    elif shape == 'deep':
        level = [company(0)]
        while len(nodes) < wanted:
            below = []
            for parent in level:
                for _ in range(rng.choice((1, 2, 2))):
                    if len(nodes) < wanted and parent[4] < DEEP_LEVELS:
                        below.append(add(parent, parent[4] + 1, GROWN_UNITS + GROWN_TEAMS))
            if not below:
                level = [company(len(top))]
            else:
                level = below
    else:
        companies = [company(i) for i in range(max(1, wanted // 100))]
        open_nodes = list(companies)
        while len(nodes) < wanted:
            parent = rng.choice(open_nodes)
            depth = parent[4] + 1
            node = add(parent, depth, GROWN_UNITS if depth == 2 else GROWN_TEAMS)
            if depth < 5:
                open_nodes.append(node)
    # The demo's shape: one large unit, then one person at least everywhere,
    # the rest at random; the others only the last two.
    largest = min(GROWN_LARGEST, max(1, extra // 16)) if shape == 'demo' else 0
    units = [node for node in nodes if node[4] == 2] or nodes
    big = units[0]
    big[1] = largest
    rest = [node for node in nodes if node is not big or not largest]
    left = extra - largest
    for node in rest[:left]:
        node[1] += 1
    left -= min(left, len(rest))
    if rest and left:
        weights = [rng.random() + 0.2 for _ in rest]
        for index in rng.choices(range(len(rest)), weights, k=left):
            rest[index][1] += 1
    elif left:
        big[1] += left

    def frozen(node):
        return (node[0], node[1], node[2], tuple(frozen(child) for child in node[3]))
    return DEPARTMENTS + tuple(frozen(node) for node in top)


def _departments(size=None, seed=SEED, shape='demo'):
    """(path below the root, group name with sort numbers, head count, titles) per department."""
    out = []

    def walk(entries, names, numbered):
        for i, (name, count, titles, subs) in enumerate(entries, 1):
            path = names + (name,)
            group = numbered + '::%s$%d' % (name, i)
            out.append((path, group, count, titles))
            walk(subs, path, group)
    walk(_grown(size, seed, shape) if size else DEPARTMENTS, (), ROOT)
    return out


def group_name(path):
    for p, group, _, _ in _departments():
        if p == tuple(path):
            return group
    raise KeyError(path)


def _common_characters():
    """The 3,755 most common Chinese characters (the first level of GB 2312)."""
    out = []
    for high in range(0xB0, 0xD8):
        for low in range(0xA1, 0xFF):
            try:
                out.append(bytes((high, low)).decode('gb2312'))
            except UnicodeDecodeError:
                pass
    return out


def people(seed=SEED, size=None, shape='demo', names='demo'):
    """The generated colleagues in department order: dicts with user, name,
    group (the roster group, also the card's ORGPATH), unit, title, uid,
    phones, signature; the same list for the same seed, shape and names."""
    rng = random.Random(seed)
    ambiguous = (_pairs(AMBIGUOUS_FAMILY), _pairs(AMBIGUOUS_GIVEN))
    common = _common_characters() if names == 'broad' else ()
    family = _pairs(FAMILY)
    given = (_pairs(GIVEN_MALE + GIVEN_EITHER), _pairs(GIVEN_FEMALE + GIVEN_EITHER))
    foreign = rng.sample(FOREIGN, len(FOREIGN))
    weights = [1.0 / (i + 4) for i in range(len(family))]
    taken = {a[0] for a in ACCOUNTS}
    out = []
    for path, group, count, titles in _departments(size, seed, shape):
        for i in range(count):
            roll = rng.random()
            if names == 'ambiguous':
                fam = rng.choice(ambiguous[0])
                chars = rng.sample(ambiguous[1], 1 if roll < 0.3 else 2)
                name = fam[0] + ''.join(c[0] for c in chars)
                user = fam[1] + ''.join(c[1] for c in chars)
            elif names == 'broad':
                name = ''.join(rng.sample(common, 2 if roll < 0.3 else 3))
                user = 'p%d' % (100001 + len(out))
            elif roll < 0.02 and foreign:
                first, last = foreign.pop()
                name, user = '%s %s' % (first, last), '%s.%s' % (first.lower(), last.lower())
            elif roll < 0.09:
                fam = rng.choices(family, weights)[0]
                first = rng.choice(ENGLISH_FIRST)
                name, user = '%s %s' % (first, fam[1].capitalize()), '%s.%s' % (first.lower(), fam[1])
            else:
                fam = rng.choices(family, weights)[0]
                chars = rng.sample(rng.choice(given), 1 if rng.random() < 0.35 else 2)
                name = fam[0] + ''.join(c[0] for c in chars)
                user = fam[1] + ''.join(c[1] for c in chars)
            base, n = user, 2
            while user in taken:
                user, n = '%s%d' % (base, n), n + 1
            taken.add(user)
            title = titles[0] if i == 0 else rng.choice(titles[1:] or titles)
            out.append({'user': user, 'name': name, 'group': group, 'unit': path[-1], 'title': title,
                        'uid': str(100001 + len(out)),
                        'tel': '010-6%03d%04d' % (rng.randrange(1000), rng.randrange(10000)),
                        'mobile': '1%d%d%08d' % (rng.choice((3, 5, 8)), rng.randrange(10), rng.randrange(10 ** 8)),
                        'signature': rng.choice(SIGNATURES)})
    return out


def accounts():
    """The three accounts to log in with, shaped like `people` entries."""
    out = []
    for i, (user, name, path, title) in enumerate(ACCOUNTS):
        out.append({'user': user, 'name': name, 'group': group_name(path), 'unit': path[-1], 'title': title,
                    'uid': str(900001 + i), 'tel': '010-6800%04d' % (i + 1), 'mobile': '1380000%04d' % (i + 1),
                    'signature': '欢迎试用'})
    return out


def _card(p):
    fields = {'uid': p['uid'], 'pic_ver': '1', 'FN': p['name'], 'TITLE': p['title'],
              'ORG': {'ORGNAME': COMPANY, 'ORGUNIT': p['unit'], 'ORGPATH': p['group']},
              # A client takes the VOICE entry as the desk phone, the CELL one as the mobile.
              'TEL': [{'types': ['WORK', 'VOICE'], 'NUMBER': p['tel']}, {'types': ['CELL'], 'NUMBER': p['mobile']}],
              'EMAIL': {'types': ['INTERNET', 'PREF'], 'USERID': '%s@%s' % (p['user'], MAIL_DOMAIN)}}
    if p['signature']:
        fields['DESC'] = p['signature']
    return {'user': p['user'], 'fields': fields}


def _roster_item(p, domain):
    return {'jid': '%s@%s' % (p['user'], domain), 'name': p['name'], 'subscription': 'both',
            'attrs': {'mobile': p['mobile'], 'telephone': p['tel']}, 'groups': [p['group']]}


class Demo:
    """The demo's data (made once) and its behaviour while the service runs."""

    def __init__(self, svc, http_port, seed=SEED, size=None, shape='demo', names='demo'):
        self.svc, self.http_port = svc, http_port
        self.size, self.shape = size, shape
        self.people = people(seed, size, shape, names)
        self.accounts = accounts()
        self.colleagues = {p['user']: p for p in self.people}
        rng = random.Random(seed + 1)
        self.online = {}            # user -> (show, status) of the colleagues shown online
        for p in self.people:
            if rng.random() < ONLINE_SHARE:
                self.online[p['user']] = rng.choice(SHOWS)
        self.initial_online = dict(self.online)
        # The grown people's pictures are packed fast: 50,000 of them at the
        # best ratio would hold the service's start for seconds.
        fixed = _fixed_people()
        self.heads = {p['user']: identicon(rng, level=9 if i < len(self.accounts) + fixed else 1)
                      for i, p in enumerate(self.accounts + self.people)}
        self.groups = self._groups(rng)
        self.discussion = self._discussion(rng)
        self._replies = random.Random(seed + 2)
        self._churn = random.Random(seed + 3)
        self._churn_next = 0
        self._listing = {}          # user -> (its roster, the roster's version, the users it shows)

    # state, as control requests
    def _groups(self, rng):
        dev = [p['user'] for p in self.people if p['group'].split('::')[1].startswith('研发中心')]
        others = [p['user'] for p in self.people if p['user'] not in dev]
        return ({'id': '10001', 'name': '研发中心技术交流群', 'public': '1', 'auth': '0',
                 'members': self._named(['zhangsan', 'lisi', 'demo'] + rng.sample(dev, 20))},
                {'id': '10002', 'name': '年会筹备小组', 'public': '0', 'auth': '1',
                 'members': self._named(['lisi', 'zhangsan', 'demo'] + rng.sample(others, 8))})

    def _discussion(self, rng):
        return {'id': '5f1c2a9e-3b7d-4c1a-9e2f-6a8b0c4d2e10', 'topic': '周五版本发布评审',
                'members': self._named(['zhangsan', 'lisi', 'demo'] + rng.sample(sorted(self.colleagues), 4))}

    def _named(self, users):
        """Members with their real names as nicks (the accounts' realname is
        the account name, as the service reports it at login)."""
        names = {p['user']: p['name'] for p in self.accounts + self.people}
        return [{'user': user, 'nick': names[user]} for user in users]

    def requests(self):
        everyone = self.accounts + self.people
        reqs = [{'cmd': 'add_account', 'user': p['user'], 'password': PASSWORD, 'realname': p['user'],
                 'cid': p['uid']} for p in everyone]
        reqs += [dict(_card(p), cmd='set_vcard') for p in everyone]
        items = [_roster_item(p, self.svc.domain) for p in everyone]
        reqs += [{'cmd': 'set_roster', 'user': a['user'], 'ver': ROSTER_VER, 'items': items} for a in self.accounts]
        reqs += [{'cmd': 'http_head', 'user': user, 'data': base64.b64encode(png).decode()}
                 for user, png in self.heads.items()]
        reqs += [dict(g, cmd='group_set') for g in self.groups]
        reqs.append(dict(self.discussion, cmd='discussion_set'))
        host = '127.0.0.1:%d' % self.http_port
        reqs.append({'cmd': 'queries', 'unread': '3', 'session_url': 'http://%s/sso/session' % host,
                     'apps': [{'show': '1', 'top': '1' if i == 0 else '0', 'sort': str(i + 1),
                               'appurl': 'http://%s/sso/app?name=%s' % (host, appid), 'name': name,
                               'Description': desc, 'domain': host, 'appid': appid, 'appuacflag': uac}
                              for i, (appid, name, desc, uac) in enumerate(APPS)] +
                     [{'show': '0', 'name': '旧版办公系统', 'appurl': 'http://%s/sso/app?name=oa' % host,
                       'appid': 'oa'}],
                     'config': [{'apptype': 'HEAD_PHOTO', 'appurl': host},
                                {'apptype': 'ZIR', 'appurl': 'http://%s/sso/zir' % host}]})
        reqs.append({'cmd': 'routing', 'confirm': True, 'receipts': True})
        return reqs

    def banner(self, ports):
        names = ', '.join('%s (%s)' % (a['user'], a['name']) for a in self.accounts)
        return '\n'.join((
            'fakeservice demo on domain %s: XMPP 127.0.0.1:%d, HTTP 127.0.0.1:%d, control 127.0.0.1:%d'
            % (self.svc.domain, ports['xmpp'], ports['http'], ports['control']),
            '  log in as %s, password %s' % (names, PASSWORD),
            '  %d colleagues in %d departments (each also logs in with %s), %d of them shown online;'
            % (len(self.people), len(_departments(self.size, shape=self.shape)), PASSWORD, len(self.online)),
            '  groups %s, discussion %s; chats to colleagues are answered after a second'
            % (' and '.join('"%s"' % g['name'] for g in self.groups), '"%s"' % self.discussion['topic'])))

    # behaviour
    def speaks_for(self, user):
        """A colleague with no stream of its own: the demo answers for it and
        keeps nothing for it."""
        return user in self.colleagues and not self.svc.bound_sessions(user)

    def first_presence(self, s):
        """Shows the online share of the stream's roster as available."""
        listed = self._listed(s.user)
        for user in self.online:
            if user not in listed or not self.speaks_for(user):
                continue
            s.send(self._presence(user, s.jid))

    def _listed(self, user):
        r = self.svc.rosters.get(user)
        if r is None:
            return set()
        known = self._listing.get(user)
        if known is None or known[0] is not r or known[1] != r.ver:
            shown = {jid_parts(item.get('jid'))[0] for item in r.items if item.get('subscription') in ('both', 'to')}
            known = self._listing[user] = (r, r.ver, shown)
        return known[2]

    def change_presence(self, count):
        """`count` presence changes of colleagues without a stream, taken in
        turn through the organisation: one shown online changes its show or
        goes offline (one in three), one offline comes online. Each goes to
        the available streams whose roster shows the colleague. Returns the
        changes made and the stanzas sent."""
        svc = self.svc
        watchers = [s for s in svc.sessions if not s.closing and s.user and s.presence is not None]
        made = sent = 0
        for _ in range(min(count, len(self.people))):
            p = self.people[self._churn_next]
            self._churn_next = (self._churn_next + 1) % len(self.people)
            user = p['user']
            if not self.speaks_for(user):
                continue
            before = self.online.get(user)
            if before is not None and self._churn.random() < 1 / 3:
                del self.online[user]
            else:
                choices = [show for show in SHOWS if show != before]
                self.online[user] = self._churn.choice(choices)
            made += 1
            for s in watchers:
                if user not in self._listed(s.user):
                    continue
                s.send(self._presence(user, s.jid))
                sent += 1
        return made, sent

    def _presence(self, user, to):
        p = Element('presence', [['from', '%s/%s' % (self.svc.user_jid(user), PERSON_RESOURCE)], ['to', to]])
        shown = self.online.get(user)
        if shown is None:
            p.set('type', 'unavailable')
            return p
        show, status = shown
        if show:
            p.add('show', text=show)
        p.add('status', text=status)
        p.add('priority', text='0')
        signature = self.colleagues[user]['signature']
        if signature:
            p.add('x', [['xmlns', 'jabber:x:signature']], text=signature)
        return p

    def takes(self, s, el, user):
        """A message for a colleague with no stream: a chat with a body gets an
        answer, a chat with pictures (a picserver) an answer with a picture;
        nothing is stored. False when the service should deal with it."""
        if not self.speaks_for(user):
            return False
        if el.get('type') == 'chat' and el.child_text('body').strip() and el.child('subject') is None:
            self._later(self._reply, s.user, user, bool(el.get('picserver')))
        return True

    def _reply(self, sender, user, picture=False):
        svc = self.svc
        line = self._replies.choice(REPLIES)
        if self.online.get(user, ('', ''))[0] == 'dnd':
            line = '在开会，晚点回复你。'
        msg = Element('message', [['from', '%s/%s' % (svc.user_jid(user), PERSON_RESOURCE)],
                                  ['to', svc.user_jid(sender)], ['type', 'chat'], ['seq_id', str(uuid.uuid4())]])
        if picture:
            # The colleague's own picture (its head image) on the HTTP
            # picture service, named in the body as a client names it.
            name = str(uuid.uuid4())
            httpservice.state_of(svc).pictures[name] = {'data': httpservice.frame(self.heads[user]),
                                                        'uploader': user, 'downloadnum': '1'}
            msg.set('picserver', '127.0.0.1:%d' % self.http_port)
            line = '%s %s' % (line, name)
        msg.add('body', text=line)
        routing.stamp(svc, msg)
        targets = svc.bound_sessions(sender)
        for t in targets:
            copy = msg.copy()
            copy.set('to', t.jid)
            t.send(copy)
        if not targets:
            routing.store_offline(svc, sender, msg)

    def _later(self, fn, *args):
        accounts = self.svc.accounts

        def run():
            if self.svc.accounts is accounts:       # not reset since
                fn(*args)
        asyncio.get_running_loop().call_later(REPLY_DELAY, run)

    def _speaker(self, members, sender):
        if sender in self.colleagues:
            return None             # colleagues do not answer each other
        free = [u for u in members if self.speaks_for(u)]
        return self._replies.choice(free) if free else None

    def group_text(self, s, gid):
        """Group text from a person: a colleague of the group answers it."""
        group = groupservice.groups(self.svc).get(gid)
        user = self._speaker(group['members'], s.user) if group else None
        if user:
            self._later(self._group_reply, gid, user)

    def _group_reply(self, gid, user):
        svc = self.svc
        group = groupservice.groups(svc).get(gid)
        if group is None or user not in group['members']:
            return
        nick = group['members'][user]['nick']
        msg = Element('message', [['from', groupservice.occupant(svc, gid, nick, user)],
                                  ['to', groupservice.group_jid(svc, gid)], ['type', 'groupchat'],
                                  ['seq_id', str(uuid.uuid4())], ['fromnick', nick]])
        msg.add('body', text=self._replies.choice(REPLIES))
        routing.stamp(svc, msg)
        for member in group['members']:
            sessions = svc.bound_sessions(member)
            for t in sessions:
                groupservice.deliver(t, msg.copy(), groupservice.key('message'))
            if not sessions and not self.speaks_for(member):
                routing.store_offline(svc, member, msg)

    def discussion_text(self, s, gid):
        """Discussion text from a person: a colleague of the discussion answers it."""
        d = discussion.discussions(self.svc).get(gid)
        user = self._speaker(d['members'], s.user) if d else None
        if user:
            self._later(self._discussion_reply, gid, user)

    def _discussion_reply(self, gid, user):
        svc = self.svc
        d = discussion.discussions(svc).get(gid)
        if d is None or user not in d['members']:
            return
        msg = Element('message', [['from', '%s/%s' % (svc.user_jid(user), PERSON_RESOURCE)], ['to', svc.domain],
                                  ['type', 'discussion'], ['seq_id', str(uuid.uuid4())]])
        msg.add('guid', text=gid)
        msg.add('body', text=self._replies.choice(REPLIES))
        routing.stamp(svc, msg)
        d['lastmsgtime'] = msg.child_text('systime')
        for member in d['members']:
            sessions = svc.bound_sessions(member)
            for t in sessions:
                copy = msg.copy()
                copy.set('to', t.jid)
                groupservice.deliver(t, copy, discussion.MESSAGE_KEY)
            if not sessions and not self.speaks_for(member):
                stored = msg.copy()
                stored.set('to', svc.user_jid(member))
                routing.store_offline(svc, member, stored)
