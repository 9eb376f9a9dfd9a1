<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>cInputDialog</name>
    <message>
        <source>Passenger class M1</source>
        <translation>Автомобиль класс М1</translation>
    </message>
    <message>
        <source>Buses class M2</source>
        <translation>Автобус класс М2</translation>
    </message>
    <message>
        <source>Buses class M3</source>
        <translation>Автобус класс М3</translation>
    </message>
    <message>
        <source>Light commercial class N1</source>
        <translation>Легкий грузовик класс N1</translation>
    </message>
    <message>
        <source>Heavy duty class N2</source>
        <translation>Тяжелый грузовик класс N2</translation>
    </message>
    <message>
        <source>Heavy duty class N3</source>
        <translation>Тяжелый грузовик класс N3</translation>
    </message>
    <message>
        <source>Motorcycles class L1e</source>
        <translation>Мотоцикл класс L1e</translation>
    </message>
    <message>
        <source>Motorcycles class L2e</source>
        <translation>Мотоцикл класс L2e</translation>
    </message>
    <message>
        <source>Motorcycles class L3e</source>
        <translation>Мотоцикл класс L3e</translation>
    </message>
    <message>
        <source>Motorcycles class L4e</source>
        <translation>Мотоцикл класс L4e</translation>
    </message>
    <message>
        <source>Motorcycles class L5e</source>
        <translation>Мотоцикл класс L5e</translation>
    </message>
    <message>
        <source>Motorcycles class L6e</source>
        <translation>Мотоцикл класс L6e</translation>
    </message>
    <message>
        <source>Motorcycles class L7e</source>
        <translation>Мотоцикл класс L7e</translation>
    </message>
    <message>
        <source>Gasoline</source>
        <translation>Бензин</translation>
    </message>
    <message>
        <source>Diesel</source>
        <translation>Дизельное топливо</translation>
    </message>
    <message>
        <source>Compressed natural gas</source>
        <translation>Сжатый природный газ</translation>
    </message>
    <message>
        <source>Liquid propane</source>
        <translation>Сжиженный пропан</translation>
    </message>
    <message>
        <source>Electricity</source>
        <translation>Электричество</translation>
    </message>
    <message>
        <source>Hydrogen</source>
        <translation>Водород</translation>
    </message>
    <message>
        <source>Compressed natural gas + Gasoline</source>
        <translation>Сжатый природный газ + Бензин</translation>
    </message>
    <message>
        <source>Compressed natural gas + Diesel</source>
        <translation>Сжатый природный газ + Дизельное топливо</translation>
    </message>
    <message>
        <source>Compressed natural gas + Electricity</source>
        <translation>Сжатый природный газ + Электричество</translation>
    </message>
    <message>
        <source>Liquid propane + Gasoline</source>
        <translation>Сжиженный пропан + Бензин</translation>
    </message>
    <message>
        <source>Liquid propane + Diesel</source>
        <translation>Сжиженный пропан + Дизельное топливо</translation>
    </message>
    <message>
        <source>Liquid propane + Electricity</source>
        <translation>Сжиженный пропан + Электричество</translation>
    </message>
    <message>
        <source>Electricity + Gasoline</source>
        <translation>Электричество + Бензин</translation>
    </message>
    <message>
        <source>Electricity + Diesel</source>
        <translation>Электричество + Дизельное топливо</translation>
    </message>
    <message>
        <source>Electricity + Hydrogen</source>
        <translation>Электричество + Водород</translation>
    </message>
    <message>
        <source>Only ERA</source>
        <translation>Только ЭРА</translation>
    </message>
    <message>
        <source>Zero profile</source>
        <translation>Нулевой профиль</translation>
    </message>
    <message>
        <source>Passive profile</source>
        <translation>Пассивный профиль</translation>
    </message>
    <message>
        <source>Active profile</source>
        <translation>Активный профиль</translation>
    </message>
    <message>
        <source>Input data</source>
        <translation>Входные данные</translation>
    </message>
    <message>
        <source>Vehicle profile:</source>
        <translation>Профиль автомобиля:</translation>
    </message>
    <message>
        <source>Common vehicle parameters:</source>
        <translation>Основные параметры автомобиля:</translation>
    </message>
    <message>
        <source>Fuel type</source>
        <translation>Тип топлива</translation>
    </message>
    <message>
        <source>Vehicle type</source>
        <translation>Класс ТС</translation>
    </message>
    <message>
        <source>Overthrow angle</source>
        <translation>Угол переворота</translation>
    </message>
    <message>
        <source>Passenger count</source>
        <translation>Количество пассажиров</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Цвет</translation>
    </message>
    <message>
        <source>Telematics mode</source>
        <translation>Режим телематики</translation>
    </message>
    <message>
        <source>Make 3D-positioning</source>
        <translation>Сделать 3D-позиционирование</translation>
    </message>
    <message>
        <source>Output file:</source>
        <translation>Файл отчета:</translation>
    </message>
    <message>
        <source>Use [VIN].ini as output file</source>
        <translation>Использовать [VIN].ini как имя файла с отчетом</translation>
    </message>
    <message>
        <source>Write CSV file:</source>
        <translation>Писать CSV-файл:</translation>
    </message>
    <message>
        <source>Add date and time to CSV file</source>
        <translation>Добавить дату и время в CSV файл</translation>
    </message>
    <message>
        <source>Program device</source>
        <translation>Программировать</translation>
    </message>
    <message>
        <source>Read device config</source>
        <translation>Считать параметры</translation>
    </message>
    <message>
        <source>Make voice test</source>
        <translation>Запустить тест</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Перезагрузить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>Черный</translation>
    </message>
    <message>
        <source>White</source>
        <translation>Белый</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>Красный</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>Зелёный</translation>
    </message>
    <message>
        <source>Blue</source>
        <translation>Синий</translation>
    </message>
    <message>
        <source>Output directory:</source>
        <translation>Директория с отчетом:</translation>
    </message>
    <message>
        <source>Select output directory</source>
        <translation>Выбрать директорию с отчетом</translation>
    </message>
    <message>
        <source>Select output file</source>
        <translation>Выбрать файл с отчетом</translation>
    </message>
    <message>
        <source>Select output CSV file</source>
        <translation>Выбрать выходной CSV-файл</translation>
    </message>
    <message>
        <source>A VIN is 17 letters and digits without I, O and Q, and not all zeros</source>
        <translation>VIN состоит из 17 латинских букв и цифр без I, O и Q и не из одних нулей</translation>
    </message>
    <message>
        <source>The colour holds a character Windows-1251 cannot hold</source>
        <translation>Цвет содержит символ, которого нет в Windows-1251</translation>
    </message>
    <message>
        <source>The path holds a character Windows-1251 cannot hold</source>
        <translation>Путь содержит символ, которого нет в Windows-1251</translation>
    </message>
    <message>
        <source>The folder does not exist or cannot be written</source>
        <translation>Папка не существует или недоступна для записи</translation>
    </message>
    <message>
        <source>Profile not found in the template folder: %1</source>
        <translation>Профиль не найден в папке шаблонов: %1</translation>
    </message>
    <message>
        <source>Profile name holds a control character or one Windows-1251 cannot hold</source>
        <translation>Имя профиля содержит управляющий символ или символ, которого нет в Windows-1251</translation>
    </message>
    <message>
        <source>File entry holds a control character, &apos;|&apos; or one Windows-1251 cannot hold: %1</source>
        <translation>Запись о файле содержит управляющий символ, &apos;|&apos; или символ, которого нет в Windows-1251: %1</translation>
    </message>
    <message>
        <source>Parameter &apos;%1&apos; has incorrect value (&apos;%2&apos;)</source>
        <translation>Параметр &apos;%1&apos; имеет неверное значение (&apos;%2&apos;)</translation>
    </message>
</context>
<context>
    <name>cSettingsDialog</name>
    <message>
        <source>Adapter info</source>
        <translation>Настройки адаптера</translation>
    </message>
    <message>
        <source>Adapter:</source>
        <translation>Адаптер:</translation>
    </message>
    <message>
        <source>Application setings</source>
        <translation>Настройки приложения</translation>
    </message>
    <message>
        <source>Autoexit</source>
        <translation>Автовыход</translation>
    </message>
    <message>
        <source>Autostart</source>
        <translation>Автостарт</translation>
    </message>
    <message>
        <source>Autostart sound test</source>
        <translation>Автостарт голосового теста</translation>
    </message>
    <message>
        <source>CAN adresses</source>
        <translation>Адреса CAN</translation>
    </message>
    <message>
        <source>CAN speed:</source>
        <translation>Скорость CAN:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Choose folder</source>
        <translation>Выбрать папку</translation>
    </message>
    <message>
        <source>Device ID:</source>
        <translation>Идентификатор:</translation>
    </message>
    <message>
        <source>If checked the CAN speed will be adjusted</source>
        <translation>Если включено, то эта скорость будет установлена на адаптере</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Язык:</translation>
    </message>
    <message>
        <source>Local address:</source>
        <translation>Адрес программы:</translation>
    </message>
    <message>
        <source>Path to templates</source>
        <translation>Путь к шаблонам</translation>
    </message>
    <message>
        <source>Read quaternions</source>
        <translation>Читать кватернионы</translation>
    </message>
    <message>
        <source>Reboot on finish</source>
        <translation>Перезагрузка в конце</translation>
    </message>
    <message>
        <source>Remote address:</source>
        <translation>Адрес устройства:</translation>
    </message>
    <message>
        <source>Run sound test in config mode</source>
        <translation>Голосовой тест при программировании</translation>
    </message>
    <message>
        <source>Search for device ID</source>
        <translation>Искать ID устройства</translation>
    </message>
    <message>
        <source>Select output directory</source>
        <translation>Выбрать директорию</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Show report</source>
        <translation>Показывать отчет</translation>
    </message>
    <message>
        <source>Take into account GNSS errors</source>
        <translation>Учитывать ошибки GNSS</translation>
    </message>
    <message>
        <source>Use raw DTC error codes in report</source>
        <translation>Выводить коды ошибок DTC вместо описания</translation>
    </message>
    <message>
        <source>Where to store logs</source>
        <translation>Путь к логам</translation>
    </message>
</context>
<context>
    <name>cProgressIndicator</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Passenger class M1</source>
        <translation>Автомобиль класс М1</translation>
    </message>
    <message>
        <source>Buses class M2</source>
        <translation>Автобус класс М2</translation>
    </message>
    <message>
        <source>Buses class M3</source>
        <translation>Автобус класс М3</translation>
    </message>
    <message>
        <source>Light commercial class N1</source>
        <translation>Легкий грузовик класс N1</translation>
    </message>
    <message>
        <source>Heavy duty class N2</source>
        <translation>Тяжелый грузовик класс N2</translation>
    </message>
    <message>
        <source>Heavy duty class N3</source>
        <translation>Тяжелый грузовик класс N3</translation>
    </message>
    <message>
        <source>Motorcycles class L1e</source>
        <translation>Мотоцикл класс L1e</translation>
    </message>
    <message>
        <source>Motorcycles class L2e</source>
        <translation>Мотоцикл класс L2e</translation>
    </message>
    <message>
        <source>Motorcycles class L3e</source>
        <translation>Мотоцикл класс L3e</translation>
    </message>
    <message>
        <source>Motorcycles class L4e</source>
        <translation>Мотоцикл класс L4e</translation>
    </message>
    <message>
        <source>Motorcycles class L5e</source>
        <translation>Мотоцикл класс L5e</translation>
    </message>
    <message>
        <source>Motorcycles class L6e</source>
        <translation>Мотоцикл класс L6e</translation>
    </message>
    <message>
        <source>Motorcycles class L7e</source>
        <translation>Мотоцикл класс L7e</translation>
    </message>
    <message>
        <source>GASOLINE</source>
        <translation>Бензин</translation>
    </message>
    <message>
        <source>DIESEL</source>
        <translation>Дизельное топливо</translation>
    </message>
    <message>
        <source>CGAZ</source>
        <translation>Сжатый природный газ</translation>
    </message>
    <message>
        <source>LGAZ</source>
        <translation>Сжиженный пропан</translation>
    </message>
    <message>
        <source>ELECTRIC</source>
        <translation>Электричество</translation>
    </message>
    <message>
        <source>HYDROGEN</source>
        <translation>Водород</translation>
    </message>
    <message>
        <source>GASOLINE,CGAZ</source>
        <translation>Сжатый природный газ + Бензин</translation>
    </message>
    <message>
        <source>DIESEL,CGAZ</source>
        <translation>Сжатый природный газ + Дизельное топливо</translation>
    </message>
    <message>
        <source>ELECTRIC,CGAZ</source>
        <translation>Сжатый природный газ + Электричество</translation>
    </message>
    <message>
        <source>GASOLINE,LGAZ</source>
        <translation>Сжиженный пропан + Бензин</translation>
    </message>
    <message>
        <source>DIESEL,LGAZ</source>
        <translation>Сжиженный пропан + Дизельное топливо</translation>
    </message>
    <message>
        <source>ELECTRIC,LGAZ</source>
        <translation>Сжиженный пропан + Электричество</translation>
    </message>
    <message>
        <source>GASOLINE,ELECTRIC</source>
        <translation>Электричество + Бензин</translation>
    </message>
    <message>
        <source>DIESEL,ELECTRIC</source>
        <translation>Электричество + Дизельное топливо</translation>
    </message>
    <message>
        <source>HYDROGEN,ELECTRIC</source>
        <translation>Электричество + Водород</translation>
    </message>
    <message>
        <source>No profile</source>
        <translation>Профиль не задан</translation>
    </message>
    <message>
        <source>Vehicle parameters will not be set</source>
        <translation>Параметры устройства не будут установлены</translation>
    </message>
</context>
<context>
    <name>cProcess</name>
    <message>
        <source>Incorrect ICCID type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not set</source>
        <translation>Не задан</translation>
    </message>
    <message>
        <source>Not set!</source>
        <translation>Не задано</translation>
    </message>
    <message>
        <source>OFF</source>
        <translation>ВЫКЛ</translation>
    </message>
    <message>
        <source>ON</source>
        <translation>ВКЛ</translation>
    </message>
    <message>
        <source>ON, %1 %2</source>
        <translation>ВКЛ, %1 %2</translation>
    </message>
    <message>
        <source>deg.</source>
        <translation>гр.</translation>
    </message>
</context>
<context>
    <name>logger::cLogWidget</name>
    <message>
        <source>ERROR</source>
        <translation>ОШИБКА</translation>
    </message>
</context>
</TS>
