<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="launcher.about.title">
        <source>About Quillon Online</source>
        <translation>About Quillon Online</translation>
    </message>
    <message id="launcher.about.text">
        <source>&lt;p&gt;&lt;b&gt;Quillon Online Launcher&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Copyright &amp;copy; %1&amp;ndash;%2 Brennik GmbH. All rights reserved.&lt;/p&gt;&lt;p&gt;This launcher is built with the Qt toolkit, used under the GNU Lesser General Public License version 3 (&lt;a href=&quot;%3&quot;&gt;%4&lt;/a&gt;).&lt;/p&gt;&lt;p&gt;The source code of the toolkit is available at &lt;a href=&quot;%5&quot;&gt;%6&lt;/a&gt;.&lt;/p&gt;</source>
        <extracomment>%1 first year, %2 current year, %3 and %4 licence address, %5 and %6 toolkit source address</extracomment>
        <translation>&lt;p&gt;&lt;b&gt;Quillon Online Launcher&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Copyright &amp;copy; %1&amp;ndash;%2 Brennik GmbH. All rights reserved.&lt;/p&gt;&lt;p&gt;This launcher is built with the Qt toolkit, used under the GNU Lesser General Public License version 3 (&lt;a href=&quot;%3&quot;&gt;%4&lt;/a&gt;).&lt;/p&gt;&lt;p&gt;The source code of the toolkit is available at &lt;a href=&quot;%5&quot;&gt;%6&lt;/a&gt;.&lt;/p&gt;</translation>
    </message>
    <message id="launcher.selfupdate.fetched">
        <source>%1 of %2 MB</source>
        <extracomment>On the updating splash, under "Updating the launcher": %1 megabytes received, %2 megabytes to fetch, one decimal each</extracomment>
        <translation>%1 of %2 MB</translation>
    </message>
    <message id="%1 %2">
        <source>%1 %2</source>
        <extracomment>%1 date and time, %2 time zone</extracomment>
        <translation>%1 %2</translation>
    </message>
    <message id="%1:%2">
        <source>%1:%2</source>
        <extracomment>%1 hours (or hours:minutes), %2 minutes (or seconds), two digits each</extracomment>
        <translation>%1:%2</translation>
    </message>
    <message id="%1:%2:%3">
        <source>%1:%2:%3</source>
        <extracomment>%1 hours, %2 minutes, %3 seconds, two digits each</extracomment>
        <translation>%1:%2:%3</translation>
    </message>
    <message id="time_hours_and_minutes">
        <source>%1 h %2 min</source>
        <extracomment>%1 hours, %2 minutes</extracomment>
        <translation>%1 h %2 min</translation>
    </message>
    <message id="time_hours_and_minutes_short">
        <source>%1h %2m</source>
        <extracomment>%1 hours, %2 minutes</extracomment>
        <translation>%1h %2m</translation>
    </message>
    <message id="time_minutes_short">
        <source>%1m</source>
        <extracomment>%1 minutes</extracomment>
        <translation>%1m</translation>
    </message>
    <message id="time_days_hours_and_minutes_short">
        <source>%1d %2h %3m</source>
        <extracomment>%1 days, %2 hours, %3 minutes</extracomment>
        <translation>%1d %2h %3m</translation>
    </message>
    <message id="time_minutes_and_seconds">
        <source>%1 min %2 s</source>
        <extracomment>%1 minutes, %2 seconds</extracomment>
        <translation>%1 min %2 s</translation>
    </message>
    <message id="time_minutes_and_seconds_short">
        <source>%1m %2s</source>
        <extracomment>%1 minutes, %2 seconds</extracomment>
        <translation>%1m %2s</translation>
    </message>
    <message id="time_second_short">
        <source>%1s</source>
        <extracomment>%1 seconds</extracomment>
        <translation>%1s</translation>
    </message>
    <message id="time_second">
        <source>%1 second</source>
        <extracomment>%1 is always 1</extracomment>
        <translation>%1 second</translation>
    </message>
    <message id="time_seconds_plural">
        <source>%1 seconds</source>
        <extracomment>%1 seconds</extracomment>
        <translation>%1 seconds</translation>
    </message>
    <message id="time_minutes">
        <source>%1 min</source>
        <extracomment>%1 minutes</extracomment>
        <translation>%1 min</translation>
    </message>
    <message id="time_less_than_one_minute">
        <source>less than a minute</source>
        <translation>less than a minute</translation>
    </message>
    <message id="time_less_than_one_minute_short">
        <source>&lt; 1 min</source>
        <translation>&lt; 1 min</translation>
    </message>
    <message id="bounty_list_reroll_is_free">
        <source>Reroll is free</source>
        <translation>Reroll is free</translation>
    </message>
    <message id="bounty_list_reroll_is_free_short">
        <source>Free</source>
        <translation>Free</translation>
    </message>
</context>
</TS>
