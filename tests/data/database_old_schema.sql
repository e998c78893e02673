-- A station database as an older firmware left it: no strategy split, no pricing, no card or
-- time-window identifiers, authorisation sources as integer codes.
CREATE TABLE charging_reports (id INTEGER PRIMARY KEY AUTOINCREMENT,start_timestamp INTEGER NOT NULL,stop_timestamp INTEGER NOT NULL,rfid_uid TEXT DEFAULT '',token TEXT DEFAULT '',start_energy REAL DEFAULT 0.0,stop_energy REAL DEFAULT 0.0,evse_id INTEGER DEFAULT 0 NOT NULL,auth_by INTEGER DEFAULT 0 NOT NULL,sent INTEGER DEFAULT 0);
INSERT INTO charging_reports (start_timestamp, stop_timestamp, rfid_uid, token, start_energy, stop_energy, evse_id, auth_by, sent) VALUES (1700000000000, 1700003600000, 'AA11', '', 100.5, 5100.25, 7, 2, 1);
INSERT INTO charging_reports (start_timestamp, stop_timestamp, rfid_uid, token, start_energy, stop_energy, evse_id, auth_by, sent) VALUES (1700100000000, 1700107200000, '', 'tok-1', 0.0, 7000.0, 7, 5, 0);
INSERT INTO charging_reports (start_timestamp, stop_timestamp, rfid_uid, token, start_energy, stop_energy, evse_id, auth_by, sent) VALUES (1700200000000, 1700200600000, '', '', 10.0, 20.0, 8, 9, 0);
CREATE TABLE rfid_cards (id INTEGER PRIMARY KEY AUTOINCREMENT,uid TEXT NOT NULL,name TEXT DEFAULT '',added_at INTEGER NOT NULL,expire_at INTEGER DEFAULT 0,last_use_at INTEGER DEFAULT 0,last_session_energy INTEGER DEFAULT 0,overall_energy INTEGER DEFAULT 0);
INSERT INTO rfid_cards (uid, name, added_at, overall_energy) VALUES ('04A1B2C3', 'Garage', 1690000000000, 123456);
INSERT INTO rfid_cards (uid, name, added_at) VALUES ('04D4E5F6', 'Office', 1690000001000);
CREATE TABLE auth_timers (id INTEGER PRIMARY KEY AUTOINCREMENT,start_time INTEGER NOT NULL,stop_time INTEGER NOT NULL,day_of_week INTEGER NOT NULL,enable INTEGER NOT NULL);
INSERT INTO auth_timers (start_time, stop_time, day_of_week, enable) VALUES (480, 1020, '[0,1,2,3,4]', 1);
