"""The benchmark's built-in documents: four generated JSON texts, each of
a different character, made from a seeded random generator so that every
run (and every machine) times the same bytes.

Each maker takes a random generator and a count of top-level records and
returns a Python object; `generate(scale)` turns them into named JSON
texts. At scale 1.0 each text is a few hundred KB; the quick mode uses a
tiny scale so the smoke test runs in a moment.
"""

import json
import random

# Records per document at scale 1.0, picked so each text lands between
# roughly 100 KB and 1 MB (sizes are printed by the benchmark).
RECORDS_AT_FULL_SCALE = {
    "tweets": 400,
    "catalogue": 600,
    "geometry": 40,
    "strings": 120,
}

SEED = 20240611

# Words for tweets: ASCII, accented Latin, CJK, emoji, so the texts mix
# one- to four-byte UTF-8 sequences the way real social-media text does.
WORDS = (
    "the quick brown fox jumps over lazy dog json fast parser benchmark "
    "café naïve résumé façade Zürich São Paulo Ærøskøbing Łódź "
    "一 中文 日本語 東京 한국어 서울 漢字 测试 "
    "😀 🎉 🚀 👍🏽 ❤️ 🇯🇵"
).split()

PLAIN_WORDS = (
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
    "tempor incididunt ut labore et dolore magna aliqua enim ad minim veniam "
    "quis nostrud exercitation ullamco laboris nisi aliquip ex ea commodo"
).split()

# Pieces dropped into the long strings so the encoder must escape and the
# decoder must unescape: quotes, backslashes, control characters, a slash,
# and a little non-ASCII.
ESCAPE_PIECES = ('"quoted"', "back\\slash", "line\nbreak", "tab\there", "\r\n",
                 "bell\x07", "nul-ish\x01", "a/b/c", "<html>&amp;", "ü", "€", "\u2028")

LANGUAGES = ("ja", "en", "fr", "zh", "ko", "und")


def sentence(rng, words, count):
    return " ".join(rng.choice(words) for _ in range(count))


def make_user(rng, user_id):
    return {
        "id": user_id,
        "id_str": str(user_id),
        "name": sentence(rng, WORDS, rng.randint(1, 3)),
        "screen_name": "user_%d" % rng.randint(1, 10**6),
        "location": sentence(rng, WORDS, rng.randint(0, 2)),
        "description": sentence(rng, WORDS, rng.randint(3, 20)),
        "url": None if rng.random() < 0.5 else "https://example.com/%d" % user_id,
        "protected": False,
        "followers_count": rng.randint(0, 500000),
        "friends_count": rng.randint(0, 5000),
        "created_at": "Sun Aug 31 00:%02d:%02d +0000 2014" % (rng.randint(0, 59), rng.randint(0, 59)),
        "verified": rng.random() < 0.1,
        "profile_background_color": "%06X" % rng.randrange(1 << 24),
        "profile_use_background_image": True,
    }


def make_tweet(rng, with_retweet=True):
    tweet_id = rng.randint(5 * 10**17, 6 * 10**17)  # above 2**53, below 2**63
    tweet = {
        "created_at": "Sun Aug 31 00:29:%02d +0000 2014" % rng.randint(0, 59),
        "id": tweet_id,
        "id_str": str(tweet_id),
        "text": sentence(rng, WORDS, rng.randint(5, 30)),
        "source": '<a href="http://twitter.com" rel="nofollow">Twitter Web Client</a>',
        "truncated": False,
        "in_reply_to_status_id": None,
        "user": make_user(rng, rng.randint(1, 3 * 10**9)),
        "geo": None,
        "coordinates": None,
        "entities": {
            "hashtags": [{"text": rng.choice(WORDS), "indices": [i, i + 5]} for i in range(rng.randint(0, 3))],
            "urls": [],
            "user_mentions": [{"screen_name": "u%d" % i, "id": rng.randint(1, 10**9)} for i in range(rng.randint(0, 2))],
        },
        "retweet_count": rng.randint(0, 1000),
        "favorite_count": rng.randint(0, 1000),
        "favorited": False,
        "retweeted": False,
        "lang": rng.choice(LANGUAGES),
    }
    if with_retweet and rng.random() < 0.3:
        tweet["retweeted_status"] = make_tweet(rng, with_retweet=False)
    return tweet


def make_tweets(rng, count):
    return {
        "statuses": [make_tweet(rng) for _ in range(count)],
        "search_metadata": {"completed_in": 0.087, "max_id": 505874924095815681,
                            "query": "%E4%B8%80", "count": count},
    }


def make_catalogue(rng, count):
    """Many small objects and integers, keyed by id, like an event catalogue."""
    events = {}
    performances = []
    for index in range(count):
        event_id = 138586341 + index * 17
        events[str(event_id)] = {
            "id": event_id,
            "name": sentence(rng, PLAIN_WORDS, rng.randint(1, 4)),
            "subTopicIds": [rng.randint(337184262, 337184300) for _ in range(rng.randint(1, 4))],
            "topicIds": [rng.randint(107888604, 107888700) for _ in range(rng.randint(1, 3))],
            "description": None,
            "logo": None if rng.random() < 0.7 else "/images/UE0AAAAACEKo6QAAAAZDSVRN",
        }
        performances.append({
            "eventId": event_id,
            "id": 339887544 + index,
            "prices": [{"amount": rng.randint(10, 500) * 50, "audienceSubCategoryId": 337100890,
                        "seatCategoryId": rng.randint(338937200, 338937400)}
                       for _ in range(rng.randint(1, 5))],
            "seatCategories": [{"areas": [{"areaId": rng.randint(205705993, 205706010), "blockIds": []}
                                          for _ in range(rng.randint(1, 3))],
                                "seatCategoryId": rng.randint(338937200, 338937400)}],
            "start": 1372701600000 + rng.randint(0, 10**9) * 1000,
            "venueCode": "PLEYEL_PLEYEL",
        })
    return {
        "areaNames": {str(205705993 + i): sentence(rng, PLAIN_WORDS, 2) for i in range(40)},
        "events": events,
        "performances": performances,
    }


def random_coordinate(rng, previous):
    """A small step from the previous point; written at full double precision
    most of the time and rounded some of the time, as survey data mixes."""
    lon = previous[0] + rng.uniform(-0.01, 0.01)
    lat = previous[1] + rng.uniform(-0.01, 0.01)
    if rng.random() < 0.2:
        return [round(lon, 6), round(lat, 6)]
    return [lon, lat]


def make_geometry(rng, count):
    features = []
    for index in range(count):
        rings = []
        for _ in range(rng.randint(1, 4)):
            point = [rng.uniform(-140.0, -50.0), rng.uniform(42.0, 83.0)]
            ring = []
            for _ in range(rng.randint(50, 400)):
                point = random_coordinate(rng, point)
                ring.append(point)
            rings.append(ring)
        features.append({
            "type": "Feature",
            "properties": {"name": "region %d" % index, "area": rng.uniform(1.0, 1e6)},
            "geometry": {"type": "Polygon", "coordinates": rings},
        })
    return {"type": "FeatureCollection", "features": features}


def long_string(rng, length):
    parts = []
    size = 0
    while size < length:
        piece = rng.choice(ESCAPE_PIECES) if rng.random() < 0.03 else rng.choice(PLAIN_WORDS)
        parts.append(piece)
        size += len(piece) + 1
    return " ".join(parts)


def make_strings(rng, count):
    return [
        {
            "title": sentence(rng, PLAIN_WORDS, rng.randint(2, 8)),
            "body": long_string(rng, rng.randint(500, 8000)),
            "path": "/srv/data/%d/%s.txt" % (index, rng.choice(PLAIN_WORDS)),
            "tags": [rng.choice(PLAIN_WORDS) for _ in range(rng.randint(0, 6))],
        }
        for index in range(count)
    ]


MAKERS = {
    "tweets": make_tweets,
    "catalogue": make_catalogue,
    "geometry": make_geometry,
    "strings": make_strings,
}

# The catalogue is indented, as such exports usually are; the others are
# compact. Non-ASCII is written as raw UTF-8, as real documents carry it.
INDENT = {"catalogue": 2}


def generate(scale=1.0):
    """Returns {name: JSON text} for the built-in documents, in a fixed order."""
    texts = {}
    for name, maker in MAKERS.items():
        rng = random.Random("%s:%s" % (SEED, name))
        count = max(1, int(RECORDS_AT_FULL_SCALE[name] * scale))
        texts[name] = json.dumps(maker(rng, count), ensure_ascii=False, indent=INDENT.get(name))
    return texts


# Tiny documents, where the cost of the call itself (argument parsing, the
# result's allocation) outweighs the work on the text. The object is a
# typical API record of about 200 bytes with a little non-ASCII text.
TINY_RECORD = {
    "id": 48213,
    "name": "Zoë Müller",
    "email": "zoe@example.com",
    "active": True,
    "score": 97.25,
    "roles": ["admin", "editor"],
    "address": {"city": "Zürich", "postcode": "8001", "country": "CH"},
    "created": "2024-06-11T09:30:00Z",
}

TINY = {
    "[1,2,3]": "[1,2,3]",
    '{"a":1}': '{"a":1}',
    "record": json.dumps(TINY_RECORD, ensure_ascii=False, separators=(",", ":")),
}
