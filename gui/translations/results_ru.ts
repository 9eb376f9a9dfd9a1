<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>cAskDialog</name>
    <message>
        <source>Sound test</source>
        <translation>Тест звука</translation>
    </message>
    <message>
        <source>After pressing &quot;Start test&quot; button say some words in the car cabin. If sound is OK then press &quot;Sound test passed&quot; button.</source>
        <translation>После нажатия кнопки &quot;Начать тест&quot; произнесите в салоне автомобиля фразу &quot;Тест работы звукового тракта&quot;. Если в динамике отчётливо воспроизводится эта фраза, то нажмите кнопку &quot;Тест звука пройден&quot;. Иначе нажмите кнопку &quot;Ошибка&quot;.</translation>
    </message>
    <message>
        <source>Start test</source>
        <translation>Начать тест</translation>
    </message>
    <message>
        <source>Sound test passed</source>
        <translation>Тест звука пройден</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>cMainWindow</name>
    <message>
        <source>Date and time</source>
        <translation>Дата и время</translation>
    </message>
    <message>
        <source>Test number</source>
        <translation>Номер теста</translation>
    </message>
    <message>
        <source>Result code</source>
        <translation>Код результата</translation>
    </message>
    <message>
        <source>Result description</source>
        <translation>Описание результата</translation>
    </message>
    <message>
        <source>DTC errors</source>
        <translation>Ошибки DTC</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Цвет</translation>
    </message>
    <message>
        <source>Vehicle type</source>
        <translation>Класс ТС</translation>
    </message>
    <message>
        <source>Vehicle fuel type</source>
        <translation>Тип топлива ТС</translation>
    </message>
    <message>
        <source>Not set</source>
        <translation>Не задан</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Серийный номер</translation>
    </message>
    <message>
        <source>Passengers count</source>
        <translation>Количество пассажиров</translation>
    </message>
    <message>
        <source>Overthrow angle</source>
        <translation>Угол переворота</translation>
    </message>
    <message>
        <source>Current angle</source>
        <translation>Текущий угол</translation>
    </message>
    <message>
        <source>deg.</source>
        <translation>гр.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Telematic ICCID</source>
        <translation>Телематический ICCID</translation>
    </message>
    <message>
        <source>Vehicle manufacturer</source>
        <translation>Автопроизводитель</translation>
    </message>
    <message>
        <source>Vehicle model</source>
        <translation>Модель ТС</translation>
    </message>
    <message>
        <source>Vehicle parameters name</source>
        <translation>Имя шаблона параметров</translation>
    </message>
    <message>
        <source>Vehicle partnumber</source>
        <translation>Артикул/Парт.номер ТС</translation>
    </message>
    <message>
        <source>3D-positioning</source>
        <translation>3D-позиционирование</translation>
    </message>
    <message>
        <source>ON</source>
        <translation>ВКЛ</translation>
    </message>
    <message>
        <source>OFF</source>
        <translation>ВЫКЛ</translation>
    </message>
    <message>
        <source>User data 1</source>
        <translation>Пользовательские данные 1</translation>
    </message>
    <message>
        <source>User data 2</source>
        <translation>Пользовательские данные 2</translation>
    </message>
    <message>
        <source>User data 3</source>
        <translation>Пользовательские данные 3</translation>
    </message>
    <message>
        <source>Report file not found</source>
        <translation>Файл отчета не найден</translation>
    </message>
</context>
<context>
    <name>cResultDialog</name>
    <message>
        <source>Result</source>
        <translation>Результат</translation>
    </message>
    <message>
        <source>Result: %1</source>
        <translation>Результат: %1</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>ОШИБКА</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>Печать</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>ZANTOR %1 operation report:</source>
        <translation>Отчет об операции %1 ZANTOR:</translation>
    </message>
    <message>
        <source>ZANTOR operation report:</source>
        <translation>Отчет об операции ZANTOR:</translation>
    </message>
    <message>
        <source>test and config</source>
        <translation>тестирования и конфигурирования</translation>
    </message>
    <message>
        <source>read parameters</source>
        <translation>чтения параметров</translation>
    </message>
    <message>
        <source>test</source>
        <translation>тестирования</translation>
    </message>
    <message>
        <source>reboot</source>
        <translation>перезагрузки</translation>
    </message>
</context>
</TS>
